/*
 * Lets a session run against a clock that wait() moves forward, with no real time spent. Scripted
 * keys and caller bytes sit in queues sorted by due time; key_poll() and SimLine::read() hand out
 * what clock_us has reached, and wait() stops early at the next due item. What the program puts
 * out is gathered in plain members for a test to inspect, with clock times for tones and line
 * bytes. Hooks run after the event they report is recorded, so a script can look at the result and
 * queue more input.
 */
#include "platform/host/host_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/bios_keys.h"

SimHost::SimHost() {
    set_time_of_day(12, 0, 0);
}

void SimHost::set_time_of_day(int hour, int minute, int second, int hundredths) {
    // Stores the offset that makes time_of_day() give this time at the current clock: 12:00:00 is
    // 4320000 hundredths, so setting it at clock 5 s keeps 4319500.
    int64_t cs = ((int64_t(hour) * 60 + minute) * 60 + second) * 100 + hundredths;
    tod_base_cs_ = cs - clock_us / 10000;
}

PcHostTime SimHost::time_of_day() {
    int64_t cs = tod_base_cs_ + clock_us / 10000;
    cs %= 8640000;
    // The remainder of a negative number is negative in C++, so it is moved back into the day.
    if (cs < 0) cs += 8640000;
    PcHostTime t;
    t.hundredths = int(cs % 100);
    t.second = int(cs / 100 % 60);
    t.minute = int(cs / 6000 % 60);
    t.hour = int(cs / 360000);
    return t;
}

uint16_t SimHost::ascii_key(unsigned char c) {
    return bios_ascii_key(c);
}

void SimHost::key_at(int64_t at_us, uint16_t bios_key) {
    Key k{at_us, bios_key};
    auto it = std::upper_bound(keys_.begin(), keys_.end(), k,
                               [](const Key& a, const Key& b) { return a.at_us < b.at_us; });
    // A key goes behind those with the same time, which keeps typed text in order.
    keys_.insert(it, k);
}

void SimHost::type(const std::string& text) {
    for (unsigned char c : text) press(ascii_key(c == '\n' ? '\r' : c));
}

void SimHost::wait(int64_t max_us) {
    if (max_us < 0) max_us = 0;
    // Only an item due after now may shorten the wait; one already due but unread would turn the
    // clock back. At clock 1000, a wait of 5000 with a key due at 3000 ends at 3000.
    int64_t until = clock_us + max_us;
    // A key or a caller's byte that falls due wakes the machine at once, as
    // input would.
    if (!keys_.empty() && keys_.front().at_us > clock_us && keys_.front().at_us < until)
        until = keys_.front().at_us;
    for (PcLine* l : lines) {
        auto* s = dynamic_cast<SimLine*>(l);
        int64_t due = s ? s->next_due_us() : -1;
        if (due > clock_us && due < until) until = due;
    }
    total_waited_us += until - clock_us;
    ++waits;
    clock_us = until;
    if (on_wait) on_wait();
}

bool SimHost::key_poll(uint16_t* key) {
    if (keys_.empty() || keys_.front().at_us > clock_us) return false;
    *key = keys_.front().key;
    keys_.pop_front();
    return true;
}

void SimHost::present(const uint8_t* cells, int row0, int col0, bool visible) {
    screen.assign(cells, cells + 80 * 25 * 2);
    cursor_row0 = row0;
    cursor_col0 = col0;
    cursor_visible = visible;
    ++presents;
    if (on_present) on_present();
}

void SimHost::console_write(const char* text, size_t length) {
    console_out.append(text, length);
}

int SimHost::console_getline(char* buffer, int size) {
    if (console_lines.empty()) {
        if (console_eof) return -1;
        console_lines.push_back("");
    }
    std::string line = console_lines.front();
    console_lines.pop_front();
    // One byte is kept for the terminator and the rest of a longer line is dropped: size 5 turns
    // "HELLO" into "HELL" and returns 4.
    size_t n = std::min(line.size(), size_t(size > 0 ? size - 1 : 0));
    memcpy(buffer, line.data(), n);
    if (size > 0) buffer[n] = '\0';
    return int(n);
}

void SimHost::speaker(unsigned hz) {
    speaker_log.push_back({clock_us, hz});
}

int SimHost::run_program(const char* host_path) {
    programs_run.push_back(host_path);
    if (on_program) on_program();
    return program_result;
}

void SimHost::exit(int code) {
    throw SimExit{code};
}

// ------------------------------------------------------------------ SimLine

void SimLine::send_at(int64_t at_us, const std::string& bytes) {
    // Kept in time order; bytes of one call stay together.
    auto it = std::upper_bound(input_.begin(), input_.end(), at_us,
                               [](int64_t t, const Byte& b) { return t < b.at_us; });
    std::deque<Byte> add;
    for (unsigned char c : bytes) add.push_back({at_us, c});
    input_.insert(it, add.begin(), add.end());
}

void SimLine::send(const std::string& bytes) {
    send_at(host_->clock_us, bytes);
}

size_t SimLine::read(uint8_t* buffer, size_t size) {
    size_t n = 0;
    while (n < size && !input_.empty() && input_.front().at_us <= host_->clock_us) {
        buffer[n++] = input_.front().value;
        input_.pop_front();
    }
    return n;
}

void SimLine::write(const uint8_t* data, size_t size) {
    sent.append(reinterpret_cast<const char*>(data), size);
    // One time per byte, so that sent_at_us[i] belongs to sent[i].
    sent_at_us.insert(sent_at_us.end(), size, host_->clock_us);
    ++writes;
}

void SimLine::set_control(bool dtr_on, bool rts_on) {
    // Compared before dtr is overwritten, because only a fall from on to off hangs up; raising DTR
    // again does not bring the carrier back.
    if (dtr && !dtr_on && dtr_drop_hangs_up) dcd_line = false;
    dtr = dtr_on;
    rts = rts_on;
    control_log.emplace_back(dtr_on, rts_on);
}

bool SimHost::name_line(int index, const char* setting, char* reason, size_t size) {
    if (refuse_lines) {
        snprintf(reason, size, "%s", refuse_lines);
        return false;
    }
    if (index >= 0 && index < 4) named_lines[index] = setting;
    return true;
}
