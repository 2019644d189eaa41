// Key input: the wait for a key is also the door's watchdog. It tests the
// carrier, counts three idle minutes, enforces the caller's time limit,
// keeps the status bar current and gives idle time to the host.
#include "door/door_input.h"

#include <cstdint>
#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "mtask/mt.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

constexpr int32_t kDaySeconds = 86400;
constexpr int32_t kIdlePeriod = 60;  // a period ends when more has passed
constexpr int kIdlePeriods = 3;
constexpr int kTurnMarginMs = 10;  // a wait ends this long after a second turns

int32_t seconds_now() {
    PcTime t;
    pc_gettime(&t);
    return int32_t(t.hour) * 3600 + t.minute * 60 + t.second;
}

void end_silently_without_carrier() {
    door_watch_carrier();
}

[[noreturn]] void end_with(const char* message) {
    door_set_color(14, 0);
    door_printf("%s", message);
    pc_delay(1000);
    pc_exit(0);
}

// Tells the machine when this wait next has something to do if no key
// comes: the end of the idle period or the caller's last minute running
// out, a little after the second turns, so that the machine sleeps till then.
void hint_next_check(int32_t period_start) {
    PcTime t;
    pc_gettime(&t);
    int32_t now = int32_t(t.hour) * 3600 + t.minute * 60 + t.second;
    int32_t elapsed = now >= period_start ? now - period_start : now + kDaySeconds - period_start;
    int32_t seconds = kIdlePeriod + 1 - elapsed;
    int32_t expiry = (door_minutes_left() - 1) * 60 + 60 - door_seconds_on() % 60;
    if (expiry < seconds) seconds = expiry;
    if (seconds < 1) seconds = 1;
    pc_wait_hint(long(seconds) * 1000 - t.hundredths * 10 + kTurnMarginMs);
}

bool key_waiting() {
    return scr_key_peek() || (door_remote() && com_rx_waiting());
}

char* read_line(char* buffer, int size, bool secret) {
    if (size <= 0) return buffer;
    buffer[0] = '\0';
    int length = 0;
    for (;;) {
        int key = door_get_key();
        if (key == 8) {
            if (length > 0) {
                buffer[--length] = '\0';
                door_printf("\b \b");
            }
        } else if (key == 13) {
            door_put_char(10);
            return buffer;
        } else if (length < size - 1) {
            char c = char(key & 0xFF);
            door_str_append_char(buffer, c);
            bool stored = int(strlen(buffer)) > length;
            length = int(strlen(buffer));
            // A secret shows one star per character it holds.
            if (!secret)
                door_put_char(key & 0xFF);
            else if (stored)
                door_put_char('*');
        }
    }
}

}  // namespace

int door_get_key() {
    // Everything lives in locals: the chat calls back in here from inside
    // a sysop key.
    for (;;) {
        int32_t period_start = seconds_now();
        door_status_line();
        end_silently_without_carrier();
        int periods = 0;
        while (!key_waiting()) {
            end_silently_without_carrier();
            int32_t now = seconds_now();
            int32_t elapsed =
                now >= period_start ? now - period_start : now + kDaySeconds - period_start;
            if (elapsed > kIdlePeriod) {
                door_status_line();
                period_start = seconds_now();
                if (++periods == kIdlePeriods) end_with("\nKeyboard input time has expired!\n");
            }
            if (door_minutes_left() < 1) end_with("\nSorry, your time has expired!\n");
            hint_next_check(period_start);
            mt_release_slice();
        }
        // The sysop wins when both sides have a key.
        if (scr_key_peek()) {
            int key = door_sysop_key();
            if (key != 0) return key;
            continue;  // a sysop key was served: the wait starts afresh
        }
        return com_receive();
    }
}

char* door_get_line(char* buffer, int size) {
    return read_line(buffer, size, false);
}

char* door_get_secret_line(char* buffer, int size) {
    return read_line(buffer, size, true);
}

void door_watch_carrier() {
    if (door_remote() && !com_carrier()) pc_exit(0);
}

// One sleep to the pause's end, as the key wait sleeps: a key, a byte or a
// change on the line wakes it at once to be looked at, and it sleeps on.
// A clock set back or forward ends the pause rather than stretching it.
void door_pause(unsigned seconds) {
    constexpr int32_t kDayHundredths = kDaySeconds * 100;
    auto hundredths_now = [] {
        PcTime t;
        pc_gettime(&t);
        return (int32_t(t.hour) * 3600 + t.minute * 60 + t.second) * 100 + t.hundredths;
    };
    const int32_t length = int32_t(seconds) * 100, start = hundredths_now();
    for (;;) {
        door_watch_carrier();
        int32_t elapsed = (hundredths_now() - start + kDayHundredths) % kDayHundredths;
        if (elapsed >= length) return;
        pc_wait_hint(long(length - elapsed) * 10);
        mt_release_slice();
    }
}

int door_key_pressed() {
    if (scr_key_peek()) return 1;
    if (door_remote()) return com_rx_waiting() ? 1 : 0;
    return 0;
}
