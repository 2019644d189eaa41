// What the virtual PC needs from whatever it runs on: a clock, a way to wait
// for input, the console (screen, keys, standard streams), the speaker, the
// serial lines behind the COM ports, child programs and program end.
// Two implementations: the real Linux host and the simulated host of tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/pc_facts.h"
#include "platform/host/machine_config.h"

// The far side of one COM port: a narrow link that every line backend
// (stdio, descriptor, tty, pty, telnet, simulated caller) implements.
class PcLine {
public:
    virtual ~PcLine() = default;
    // Takes received bytes without blocking; returns how many (0: none now).
    virtual size_t read(uint8_t* buffer, size_t size) = 0;
    // Queues bytes for the peer; the line gathers and sends them in runs.
    virtual void write(const uint8_t* data, size_t size) = 0;
    // True while the line can take more output without blocking.
    virtual bool can_write() { return true; }
    virtual void flush() {}
    // Sends everything queued and waits (a short while at most) until the
    // peer has it, so that what is written past the line comes after it.
    virtual void drain() { flush(); }
    // Modem control from the UART (MCR bits).
    virtual void set_control(bool dtr, bool rts) = 0;
    // Modem status towards the UART.
    virtual bool cts() = 0;
    virtual bool dsr() { return true; }
    virtual bool dcd() = 0;
    virtual bool ri() { return false; }
    // Speed and format as programmed (divisor and line control register).
    virtual void set_format(uint32_t bps, uint8_t lcr) {
        (void)bps;
        (void)lcr;
    }
    // Descriptor to wait on for input, or -1.
    virtual int poll_fd() { return -1; }
    // Descriptor to wait on until held-up output can go on, or -1 when
    // nothing is held up.
    virtual int output_fd() { return -1; }
    // Descriptor that becomes readable when held-up output can go on, or -1.
    virtual int output_done_fd() { return -1; }
    // How long the host may wait before the modem status is looked at
    // again, for a line whose status changes do not show on poll_fd() (a
    // serial device's carrier); -1 when they do.
    virtual int64_t status_wait_us() { return -1; }
    // The host's wait found poll_fd() readable (or hung up): read it now.
    virtual void input_ready() {}
    // True when the far side delivers bytes at the programmed bit rate (a
    // simulated caller). Host lines hand over what they have in one go, so
    // the UART knows at once when the sender has paused.
    virtual bool paced() { return false; }
    // True when the caller's terminal takes UTF-8 (the line encodes the
    // door's CP437 and shows control-code glyphs sent as NUL and the code).
    virtual bool unicode() { return false; }
    // Puts the host resource back as it was (terminal modes and the like).
    virtual void restore() {}
};

struct PcHostTime {
    int hour, minute, second, hundredths;
};

// What a host may ask of the machine it backs. The machine fills it in when
// it powers on, so that no host code reaches up into the machine's own.
struct PcMachineLink {
    // Takes in input now: a hang-up or a requested end ends the program here.
    void (*service)() = nullptr;
    // The program is to end through its exit handlers at the next service;
    // safe in a signal handler.
    void (*request_exit)(int code) = nullptr;
    bool (*exit_requested)() = nullptr;
    // Forgets what was shown, so that the next present is complete.
    void (*invalidate_screen)() = nullptr;
    // A mark and brief text for the program's status bar (pc_tell_sysop),
    // shown at the program's next idle moment.
    void (*sysop_notice)(const char* mark, const char* brief) = nullptr;
};

class PcHost {
public:
    virtual ~PcHost() = default;

    // Monotonic time in microseconds; the one clock behind every timing.
    virtual int64_t now_us() = 0;
    // Wall-clock time of day.
    virtual PcHostTime time_of_day() = 0;
    // Calendar time: seconds since 1970-01-01 00:00 UTC.
    virtual int64_t calendar_seconds() = 0;
    // Blocks until host input may be waiting or the time has passed.
    // The simulated host advances its clock instead.
    virtual void wait(int64_t max_us) = 0;
    // How many calls into the machine may pass, while nothing asks for it,
    // before it looks at the host's inputs and clocks again. A real host's
    // input shows in its waits and its clocks move little in a thousand
    // calls (a few microseconds of a driver's polls); the simulated host's inputs change between
    // any two calls (a test sets them), so it is looked at on every call.
    virtual int quiet_calls() { return 0; }

    // Console keys: the next key as BIOS scan << 8 | ascii, false if none.
    virtual bool key_poll(uint16_t* key) = 0;
    // The screen: video memory (80x25 cells, char then attribute), the
    // cursor (0-based) and whether it shows. Called when something changed,
    // at most at the frame rate the host wants.
    virtual void present(const uint8_t* cells, int row0, int col0, bool cursor_visible) = 0;
    // Standard output and input of the console.
    virtual void console_write(const char* text, size_t length) = 0;
    virtual int console_getline(char* buffer, int size) = 0;
    // A line for the sysop where the sysop will see it (pc_tell_sysop).
    virtual void tell_sysop(const char* text, size_t length) {
        (void)text;
        (void)length;
    }

    // Speaker: a tone of the frequency in Hz, 0 for silence.
    virtual void speaker(unsigned hz) = 0;
    // Whether a tone would be heard nowhere, not by the sysop's choice
    // (--speaker=none): *why says what is missing and the option that would
    // make it sound.
    virtual bool speaker_unheard(std::string* why) {
        (void)why;
        return false;
    }

    // The session's facts changed (the caller is known, a page started...).
    virtual void session(const PcSessionFacts& facts) { (void)facts; }
    // The sysop's consoles elsewhere attached to the screen and keys now.
    virtual int sysop_consoles() { return 0; }

    // The line behind COM1-COM4 (index 0-3), or null when none is attached.
    virtual PcLine* line(int index) = 0;
    // The program has opened COM index (raised its modem control lines or
    // enabled its interrupts), and later first used it (sent a byte or
    // looked at the modem status): a host may attach a default line then.
    virtual void port_opened(int index) { (void)index; }
    virtual void port_used(int index) { (void)index; }
    // The program names the line behind COM index, as a line setting
    // ("stdio", "fd:5", "telnet-fd:5"); a line the host's own settings give
    // the port wins. False, with the reason, when it cannot be had.
    virtual bool name_line(int index, const char* setting, char* reason, size_t size) {
        (void)index, (void)setting, (void)reason, (void)size;
        return true;
    }

    // Why the standard input and output can carry no caller (closed, or
    // /dev/null), or null when they can.
    virtual const char* streams_without_caller() { return nullptr; }

    // Runs a program found at the host path and waits; -1 if not started.
    virtual int run_program(const char* host_path) = 0;
    // The host's own shell when there is no COMMAND.COM; null when none.
    virtual const char* shell() = 0;

    // A page started or ended (pc_page_event); returns at once.
    virtual void page_event(const PcPageEvent& event) { (void)event; }

    // The program is ending with the code: its exit handlers have run, its
    // lines are still open. A host may show the caller a last message here.
    virtual void ending(int code) { (void)code; }
    // Ends the program; the machine has already run its exit handlers.
    [[noreturn]] virtual void exit(int code) = 0;

    // What the host may ask of the machine it backs, filled in by the
    // machine at power-on.
    PcMachineLink machine;
};
