// PCBoard's binary PCBOARD.SYS and the caller's record in its USERS file.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/dropfile.h"

namespace {

constexpr int kPcboardSize = 128;
constexpr long kUserSize = 400;

// Reads one whole block or ends with the read-error message.
void read_block(PcFile* f, uint8_t* block, size_t size) {
    if (pc_fread(block, size, 1, f) == 1) return;
    snprintf(door_lines_needed, sizeof door_lines_needed, "it is shorter than the %zu bytes read",
             size);
    char hint[DOOR_PATH_SIZE + 400];
    door_file_hint(hint, sizeof hint, door_path_buffer, door_lines_needed);
    door_fatal_hint("\xFE Error reading file: %s!\n\a\a", door_path_buffer, hint);
}

// Fixed-width, blank-padded fields without a terminator. A NUL inside the
// field is dropped rather than ending the text.
void text_field(char* out, const uint8_t* field, int width) {
    out[0] = '\0';
    for (int i = 0; i < width; ++i) door_str_append_char(out, char(field[i]));
    door_strip_spaces(out);
}

// PCBOARD.SYS keeps the caller's USERS record number, counting from 1. A
// number of 0, or one the file does not hold whole, falls back to the
// first record.
long user_record_offset(PcFile* users, uint16_t record) {
    long length = pc_filelength(users);
    if (record == 0 || long(record) * kUserSize > length) return 0;
    return (long(record) - 1) * kUserSize;
}

// USERS.SYS, which BBSes that emulate PCBoard write in place of their own
// USERS file: a 40-byte header, then the caller's record with
// NUL-terminated strings.
constexpr int kUsersSysHeader = 40;
constexpr int kUsersSysCity = kUsersSysHeader + 26;           // 25 bytes
constexpr int kUsersSysBusinessPhone = kUsersSysHeader + 64;  // 14 bytes
constexpr int kUsersSysSecurity = kUsersSysHeader + 105;      // little-endian 16 bits
constexpr size_t kUsersSysSize = kUsersSysSecurity + 2;

void terminated_field(char* out, const uint8_t* field, int width) {
    size_t n = strnlen(reinterpret_cast<const char*>(field), size_t(width));
    if (n > DOOR_TEXT - 1) n = DOOR_TEXT - 1;
    memcpy(out, field, n);
    out[n] = '\0';
    door_strip_spaces(out);
}

void read_users_sys() {
    uint8_t user[kUsersSysSize];
    PcFile* f = door_open_drop_file("USERS.SYS", "rb");
    read_block(f, user, sizeof user);
    pc_fclose(f);
    terminated_field(DoorSession.location, user + kUsersSysCity, 25);
    terminated_field(DoorSession.phone, user + kUsersSysBusinessPhone, 14);
    DoorSession.security_level =
        int16_t(uint16_t(user[kUsersSysSecurity] | user[kUsersSysSecurity + 1] << 8));
}

}  // namespace

void door_strip_spaces(char* s) {
    size_t lead = strspn(s, " ");
    size_t n = strlen(s + lead);
    memmove(s, s + lead, n + 1);
    while (n > 1 && s[n - 1] == ' ') s[--n] = '\0';
}

void door_read_pcboard() {
    uint8_t sys[kPcboardSize];
    PcFile* f = door_open_drop_file("PCBOARD.SYS", "rb");
    read_block(f, sys, sizeof sys);
    pc_fclose(f);

    // Without the BBS's own USERS file, the record another BBS wrote for
    // the door; with neither, the message names USERS.
    snprintf(door_path_buffer, DOOR_PATH_SIZE, "%sUSERS", DoorSession.dropfile_dir);
    bool users = door_file_exists(door_path_buffer);
    snprintf(door_path_buffer, DOOR_PATH_SIZE, "%sUSERS.SYS", DoorSession.dropfile_dir);
    if (!users && door_file_exists(door_path_buffer)) {
        read_users_sys();
    } else {
        uint8_t user[kUserSize];
        f = door_open_drop_file("USERS", "rb");
        uint16_t record = uint16_t(sys[23] | sys[24] << 8);
        if (pc_fseek(f, user_record_offset(f, record), SEEK_SET) != 0)
            door_fatal("\xFE Error reading file: %s!\n\a\a", door_path_buffer);
        read_block(f, user, sizeof user);
        pc_fclose(f);
        text_field(DoorSession.location, user + 25, 24);
        DoorSession.security_level = user[107];
        text_field(DoorSession.phone, user + 61, 13);
    }

    DoorSession.com_port = int16_t(int8_t(sys[125]) - '0');
    // PCBoard writes the port as a digit, 0 for a local logon; any other
    // byte there is not a PCBOARD.SYS.
    if (sys[125] < '0' || sys[125] > '9') door_drop_facts.damaged = true;
    text_field(door_line_buffer, sys + 18, 5);
    ComSession.baud_rate = door_atol(door_line_buffer);
    // "Local" in place of a speed is PCBoard's local logon. Other words
    // there are a remote caller's connection: Synchronet writes "Telnet"
    // (cut to the field's five characters) for a telnet caller.
    if (strcasecmp(door_line_buffer, "Local") == 0) door_drop_facts.local_marker = true;
    text_field(DoorSession.user_name, sys + 84, 25);
    DoorSession.ansi = sys[11] == 'Y';
    DoorSession.time_limit = int16_t(uint16_t(sys[109] | sys[110] << 8));
    DoorSession.node = int8_t(sys[111]);
    strcpy(DoorSession.alias, DoorSession.user_name);
}
