// Console backends of the real host: where the local screen is drawn and
// where the sysop's keys come from.
#pragma once

#include <cstdint>
#include <memory>

class PcConsole {
public:
    virtual ~PcConsole() = default;
    // Draws the 80x25 cells (char, attribute) with the cursor (0-based).
    // The first call takes the terminal over.
    virtual void present(const uint8_t* cells, int row0, int col0, bool cursor_visible) = 0;
    // Next key as BIOS scan << 8 | ascii; false when none is waiting.
    virtual bool key_poll(uint16_t* key) = 0;
    // Descriptor to wait on for keys, or -1.
    virtual int poll_fd() = 0;
    // Microseconds (host monotonic clock) by which key_poll must be called
    // again even without input (a lone ESC waits for what may follow), or -1.
    virtual int64_t deadline_us() { return -1; }
    // True once the console has taken the terminal and until restore().
    virtual bool active() = 0;
    // Gives the terminal back in its normal mode for a child program, and
    // takes it again afterwards with a full redraw.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Gives the terminal back as it was; safe to call more than once.
    virtual void restore() = 0;
};

// The sysop's terminal (the controlling tty, or standard input and output
// when they are one). Null when there is no terminal to draw on.
std::unique_ptr<PcConsole> pc_make_terminal_console();
// Nobody watches: the screen goes nowhere and no keys come.
std::unique_ptr<PcConsole> pc_make_null_console();
