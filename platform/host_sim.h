// The simulated host: a virtual clock that moves only when the program
// waits, scripted keys and console input, a captured console, speaker
// events with their times, captured screens, and simulated lines.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"

// Thrown by the simulated host when the program ends, after the machine
// has run its exit handlers; tests catch it where a real process would end.
struct SimExit {
    int code;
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
    void type(const std::string& text);       // ASCII keys now, scan codes as a PC gives
    static uint16_t ascii_key(unsigned char c);
    size_t keys_pending() const { return keys_.size(); }

    // ---- console streams
    std::string console_out;
    std::deque<std::string> console_lines;  // what standard input holds, line by line
    bool console_eof = true;                // end of input after those lines

    // ---- what the host was shown
    std::vector<uint8_t> screen = std::vector<uint8_t>(80 * 25 * 2, 0);
    int cursor_row0 = 0, cursor_col0 = 0;
    bool cursor_visible = true;
    int presents = 0;

    // ---- speaker
    std::vector<SimSpeakerEvent> speaker_log;

    // ---- lines behind COM1-COM4
    PcLine* lines[4] = {};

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
    void wait(int64_t max_us) override;
    bool key_poll(uint16_t* key) override;
    void present(const uint8_t* cells, int row0, int col0, bool visible) override;
    void console_write(const char* text, size_t length) override;
    int console_getline(char* buffer, int size) override;
    void speaker(unsigned hz) override;
    PcLine* line(int index) override { return index >= 0 && index < 4 ? lines[index] : nullptr; }
    int run_program(const char* host_path) override;
    const char* shell() override { return shell_path; }
    [[noreturn]] void exit(int code) override;

private:
    struct Key {
        int64_t at_us;
        uint16_t key;
    };
    std::deque<Key> keys_;
    int64_t tod_base_cs_ = 0;  // hundredths since midnight at clock 0
};
