// Console backends of the real host: where the local screen is drawn and
// where the sysop's keys come from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/pc_facts.h"

// What a program run for the sysop watches beside its own terminal, so
// that the door still ends at once while it runs: the host's descriptors to
// wait on (each with the poll events that matter: its signal pipe, the
// caller's line for a hang-up only), the longest wait between two looks
// (-1: none), and the look, made after every wait: true when the program
// is to be ended because the door must end or the caller has gone.
struct PcProgramWatch {
    std::vector<std::pair<int, short>> fds;
    int64_t every_us = -1;
    std::function<bool()> must_end;
};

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
    // again even without input (a lone ESC waits for what may follow), or
    // input_ready() for a console that the host waits on beside the
    // terminal (a console that owes its hello is dropped), or -1.
    virtual int64_t deadline_us() { return -1; }
    // True once the console has taken the terminal and until restore().
    virtual bool active() = 0;
    // Gives the terminal back in its normal mode for a child program, and
    // takes it again afterwards with a full redraw.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Gives the terminal back as it was; safe to call more than once.
    virtual void restore() = 0;

    // The host's wait found poll_fd() readable, or deadline_us() passed.
    virtual void input_ready() {}
    // The host's wait ended with poll_fd() found empty: a key_poll just
    // after it need not look again.
    virtual void input_idle() {}
    // What the console may show beside the screen: the session's facts
    // and the speaker.
    virtual void session(const PcSessionFacts& facts) { (void)facts; }
    virtual void speaker(unsigned hz) { (void)hz; }
    // The consoles elsewhere that are attached to the screen and keys.
    virtual int attached() { return 0; }
    // Runs a program for the sysop on the console that gave the last key,
    // when that console has a terminal of its own to run it on: true with
    // *result set (the child's result, or -1 if not started or ended for
    // the watch).
    virtual bool run_program(const char* host_path, const std::string& greeting,
                             const PcProgramWatch& watch, int* result) {
        (void)host_path;
        (void)greeting;
        (void)watch;
        (void)result;
        return false;
    }
    // The program ends with this exit code (restore() follows).
    virtual void ending(int code) { (void)code; }
    // Which kind of console gave the last key (the page history's
    // answered_from).
    virtual PcPageFrom last_key_from() { return PC_FROM_TERMINAL; }
};

// The sysop's terminal (the controlling tty, or standard input and output
// when they are one). Null when there is no terminal to draw on.
std::unique_ptr<PcConsole> pc_make_terminal_console();
// Nobody watches: the screen goes nowhere and no keys come.
std::unique_ptr<PcConsole> pc_make_null_console();
// The sysop's consoles elsewhere: a Unix-domain socket in the folder,
// opened once the session's node is known (see platform/attach_proto.h).
// Problems are reported through warn, one line each, and never stop the door.
std::unique_ptr<PcConsole> pc_make_attach_console(const std::string& dir,
                                                  void (*warn)(const char* line));
