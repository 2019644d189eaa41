// The caller and session record and the kit's small string helpers.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/door_page.h"
#include "door/door_status.h"

char door_line_buffer[DOOR_LINE_SIZE];
char door_path_buffer[DOOR_PATH_SIZE];
PcFile* door_config_file = nullptr;

void door_session_reset() {
    door_page_reset();
    memset(&DoorSession, 0, sizeof DoorSession);
    DoorSession.ansi = 1;
    DoorSession.time_limit = 60;
    DoorSession.node = 1;
    DoorSession.status_bar = 1;
    memset(door_line_buffer, 0, sizeof door_line_buffer);
    memset(door_path_buffer, 0, sizeof door_path_buffer);
    door_config_file = nullptr;
    door_status_notice(nullptr, nullptr);
}

namespace {
// The record holds its initial values before start-up writes it.
struct SessionInitialiser {
    SessionInitialiser() { door_session_reset(); }
} g_initialiser;
}  // namespace

void door_str_append_char(char* s, char c) {
    size_t n = strlen(s);
    s[n] = c;
    if (c != '\0') s[n + 1] = '\0';
}

void door_copy_field(char* field, const char* text) {
    size_t n = strlen(text);
    if (n > DOOR_TEXT - 1) n = DOOR_TEXT - 1;
    memcpy(field, text, n);
    field[n] = '\0';
}

void door_str_upper(char* s) {
    for (; *s; ++s) *s = char(toupper(static_cast<unsigned char>(*s)));
}

int32_t door_atol(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + uint32_t(*s - '0');
    return int32_t(negative ? 0u - v : v);
}

int16_t door_clamp_minutes(int32_t minutes) {
    if (minutes > INT16_MAX) return INT16_MAX;
    if (minutes < INT16_MIN) return INT16_MIN;
    return int16_t(minutes);
}

void door_fatal(const char* format, const char* argument) {
    pc_console_printf(format, argument);
    pc_exit(1);
}
