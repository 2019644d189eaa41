// The simulated host: a virtual clock that moves only when the program
// waits, scripted keys and console input, a captured console, speaker
// events with their times, captured screens, and simulated lines.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"

// Thrown by the simulated host when the program ends, after the machine
// has run its exit handlers; tests catch it where a real process would end.
struct SimExit {
    int code;
};

class SimHost;

// A simulated caller on a COM port: bytes it sends at given times, modem
// status lines under the test's control, and everything the door sent.
class SimLine : public PcLine {
public:
    explicit SimLine(SimHost* host) : host_(host) {}

    // ---- the caller's side
    void send_at(int64_t at_us, const std::string& bytes);
    void send(const std::string& bytes);  // now
    bool cts_line = true, dsr_line = true, dcd_line = true, ri_line = false;
    // Dropping DTR hangs the caller up (carrier goes) when this is set.
    bool dtr_drop_hangs_up = true;
    bool writable = true;     // can_write()
    bool paced_line = false;  // paced(): true makes the FIFO timeout count character times
    // A test changes the modem lines between any two waits, so the machine
    // looks at them after at most this long (status_wait_us()).
    int64_t status_poll_us = 50000;
    size_t pending_input() const { return input_.size(); }
    // Microseconds on the host clock when the next scripted byte falls due, or -1.
    int64_t next_due_us() const { return input_.empty() ? -1 : input_.front().at_us; }

    // ---- what the door did
    std::string sent;                 // every byte written, in order
    std::vector<int64_t> sent_at_us;  // the host clock when each byte was written
    int writes = 0;                   // write() calls
    int flushes = 0;
    bool dtr = false, rts = false;
    std::vector<std::pair<bool, bool>> control_log;  // (dtr, rts) on each change
    uint32_t bps = 0;
    uint8_t lcr = 0;
    int restored = 0;

    // PcLine
    size_t read(uint8_t* buffer, size_t size) override;
    void write(const uint8_t* data, size_t size) override;
    bool can_write() override { return writable; }
    void flush() override { ++flushes; }
    void set_control(bool dtr_on, bool rts_on) override;
    bool cts() override { return cts_line; }
    bool dsr() override { return dsr_line; }
    bool dcd() override { return dcd_line; }
    bool ri() override { return ri_line; }
    void set_format(uint32_t b, uint8_t l) override {
        bps = b;
        lcr = l;
    }
    bool paced() override { return paced_line; }
    int64_t status_wait_us() override { return status_poll_us; }
    void restore() override { ++restored; }

private:
    struct Byte {
        int64_t at_us;
        uint8_t value;
    };
    SimHost* host_;
    std::deque<Byte> input_;
};

// A page event as the door announced it, its texts copied.
struct SimPageEvent {
    PcPageKind kind;
    PcPageOutcome outcome;
    int node;
    std::string caller, reason, bbs;
    int64_t at_us;
    PcPageWhy why;
    bool silent;
    int seconds;
};

struct SimSpeakerEvent {
    int64_t at_us;
    unsigned hz;
};

class SimHost : public PcHost {
public:
    SimHost();

    // ---- the clock
    int64_t clock_us = 0;
    // Time of day at clock 0; the time of day follows the clock.
    void set_time_of_day(int hour, int minute, int second, int hundredths = 0);

    // ---- local keys: each becomes available once the clock reaches its time
    void key_at(int64_t at_us, uint16_t bios_key);
    void press(uint16_t bios_key) { key_at(clock_us, bios_key); }
    void type(const std::string& text);  // ASCII keys now, scan codes as a PC gives
    static uint16_t ascii_key(unsigned char c);
    size_t keys_pending() const { return keys_.size(); }

    // ---- console streams
    std::string console_out;
    std::string console_err;
    std::deque<std::string> console_lines;  // what standard input holds, line by line
    bool console_eof = true;                // end of input after those lines

    // ---- what the host was shown
    std::vector<uint8_t> screen = std::vector<uint8_t>(80 * 25 * 2, 0);
    int cursor_row0 = 0, cursor_col0 = 0;
    bool cursor_visible = true;
    int presents = 0;
    std::function<void()> on_present;  // after each present (a test's hook)

    // ---- speaker
    std::vector<SimSpeakerEvent> speaker_log;

    // ---- the sysop's consoles attached elsewhere (a script's to change)
    int consoles = 0;

    // ---- pages announced
    std::vector<SimPageEvent> page_events;

    // ---- lines behind COM1-COM4
    PcLine* lines[4] = {};
    // What the program named for each port (pc_com_line), and whether the
    // names are to be refused with a reason.
    std::string named_lines[4];
    const char* refuse_lines = nullptr;

    // ---- programs
    std::vector<std::string> programs_run;
    int program_result = 0;
    std::function<void()> on_program;  // runs "inside" the child
    const char* shell_path = "/bin/sh";

    // ---- called on every wait, after the clock moved (a script's hook)
    std::function<void()> on_wait;
    int64_t total_waited_us = 0;
    int waits = 0;

    // PcHost
    int64_t now_us() override { return clock_us; }
    PcHostTime time_of_day() override;
    // Calendar time runs with the clock from this many seconds.
    int64_t calendar_base_s = 1798200000;  // 2026-12-25
    int64_t calendar_seconds() override { return calendar_base_s + clock_us / 1000000; }
    void wait(int64_t max_us) override;
    bool key_poll(uint16_t* key) override;
    void present(const uint8_t* cells, int row0, int col0, bool visible) override;
    void console_write(const char* text, size_t length) override;
    void tell_sysop(const char* text, size_t length) override { console_err.append(text, length); }
    int console_getline(char* buffer, int size) override;
    void speaker(unsigned hz) override;
    // What speaker_unheard answers: empty for a speaker that sounds.
    std::string unheard;
    bool speaker_unheard(std::string* why) override {
        *why = unheard;
        return !unheard.empty();
    }
    PcLine* line(int index) override { return index >= 0 && index < 4 ? lines[index] : nullptr; }
    bool name_line(int index, const char* setting, char* reason, size_t size) override;
    int run_program(const char* host_path) override;
    const char* shell() override { return shell_path; }
    int sysop_consoles() override { return consoles; }
    void page_event(const PcPageEvent& e) override {
        page_events.push_back({e.kind, e.outcome, e.node, e.caller, e.reason, e.bbs, clock_us,
                               e.why, e.silent, e.seconds});
    }
    [[noreturn]] void exit(int code) override;

private:
    struct Key {
        int64_t at_us;
        uint16_t key;
    };
    std::deque<Key> keys_;
    int64_t tod_base_cs_ = 0;  // hundredths since midnight at clock 0
};
