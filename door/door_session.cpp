// The caller and session record and the kit's small string helpers.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/door_page.h"
#include "door/door_status.h"

// Holds the line and path buffers the door's code shares, sets the session's starting values, and
// gives the drop-file readers their text, number and error helpers. A static object runs the reset
// before main. The fatal helpers print to the console and exit with status 1.
char door_line_buffer[DOOR_LINE_SIZE];
char door_path_buffer[DOOR_PATH_SIZE];
PcFile* door_config_file = nullptr;

void door_session_reset() {
    door_page_reset();
    memset(&DoorSession, 0, sizeof DoorSession);
    memset(&ComSession, 0, sizeof ComSession);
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
    // A NUL only rewrites the terminator, so text_field drops NULs inside a field.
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
    // Unsigned, so too many digits wrap instead of overflowing: "4294967297" gives 1.
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + uint32_t(*s - '0');
    return int32_t(negative ? 0u - v : v);
}

// Saturates, since a plain cast would turn 40000 minutes into -25536.
int16_t door_clamp_minutes(int32_t minutes) {
    if (minutes > INT16_MAX) return INT16_MAX;
    if (minutes < INT16_MIN) return INT16_MIN;
    return int16_t(minutes);
}

void door_fatal(const char* format, const char* argument) {
    pc_console_printf(format, argument);
    pc_exit(1);
}

// door_open_drop_file returns its null file if this comes back, so pc_exit must not return.
void door_fatal_hint(const char* format, const char* argument, const char* hint) {
    pc_console_printf(format, argument);
    char line[DOOR_PATH_SIZE + 512];
    int n = snprintf(line, sizeof line, "yarrow: %s\n", hint);
    // snprintf returns the untruncated length, so a cut line is sent as the bytes line really
    // holds.
    if (n > 0) pc_tell_sysop(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    pc_exit(1);
}

void door_file_hint(char* hint, size_t size, const char* dos_name, const char* otherwise) {
    char path[DOOR_PATH_SIZE], reason[320];
    // The caller's otherwise stands in only when no problem is reported; path is used either way.
    if (!pc_file_problem(dos_name, path, sizeof path, reason, sizeof reason))
        snprintf(reason, sizeof reason, "%s", otherwise);
    snprintf(hint, size, "%s: %s", path, reason);
}

int door_lines_read = 0;
char door_lines_needed[160];

// read_drop_file fills door_lines_needed before its first read; with 12 lines read the hint ends
// "12 lines; CHAIN.TXT needs 21".
void door_fatal_reading(const char* path) {
    char otherwise[sizeof door_lines_needed + 32], hint[DOOR_PATH_SIZE + 400];
    snprintf(otherwise, sizeof otherwise, "%d line%s; %s", door_lines_read,
             door_lines_read == 1 ? "" : "s", door_lines_needed);
    door_file_hint(hint, sizeof hint, path, otherwise);
    door_fatal_hint("\xFE Error reading file: %s!\n\a\a", path, hint);
}
