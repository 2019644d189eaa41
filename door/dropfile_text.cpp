// The six text drop files. Each format is a table of the lines it uses;
// one loop reads a file line by line and stores each line as its table says.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/dropfile.h"

namespace {

enum DropConversion {
    DROP_TEXT,          // the line, cut to the field
    DROP_APPEND_NAME,   // a blank and the line, after user_name (a last name)
    DROP_NUMBER,        // atol, low 16 bits
    DROP_PORT,          // atol after "COM"
    DROP_FLAG,          // 1 when the line is exactly the text, else 0
    DROP_SET_IF,        // 1 when the line is exactly the text, else unchanged
    DROP_BAUD,          // atol, 32 bits
    DROP_BAUD_IF_PORT,  // atol, 32 bits; 0 when the port line gave port 0
    DROP_SPEED_CODE,    // Wildcat!'s speed code
    DROP_SECONDS,       // low 16 bits of atol, in whole minutes
};

struct DropLine {
    int line;
    DropConversion conversion;
    char* text = nullptr;       // DROP_TEXT
    int16_t* number = nullptr;  // DROP_NUMBER, DROP_PORT, DROP_FLAG, DROP_SET_IF, DROP_SECONDS
    const char* match = nullptr;
};

struct DropFormat {
    const char* name;
    const DropLine* lines;  // in line order
    size_t count;
    int last_line;
    bool alias_from_name;  // alias = user_name once the lines are read
    // Nonzero: the file's shorter form ends after this line. When it ends
    // before last_line, the lines missing are not an error and alias is
    // taken from user_name.
    int short_form_lines;
};

constexpr DoorSessionRecord& S = DoorSession;

int16_t low16(int32_t v) {
    return int16_t(uint16_t(uint32_t(v)));
}

// "COM2" and "COM2:" give 2. A line too short to hold a port number names
// no port.
int16_t port_after_com(const char* line) {
    if (strlen(line) < 3) return 0;
    return low16(door_atol(line + 3));
}

void append_last_name(const char* line) {
    size_t n = strlen(S.user_name);
    if (n < DOOR_TEXT - 1) S.user_name[n++] = ' ';
    size_t add = strlen(line);
    if (add > DOOR_TEXT - 1 - n) add = DOOR_TEXT - 1 - n;
    memcpy(S.user_name + n, line, add);
    S.user_name[n + add] = '\0';
}

void speed_code(const char* line) {
    static const int32_t kSpeeds[] = {2400, 300, 1200, 9600, 19200, 0};
    int32_t code = door_atol(line);
    if (code >= 0 && code < int32_t(sizeof kSpeeds / sizeof kSpeeds[0]))
        S.baud_rate = kSpeeds[code];
}

void store(const DropLine& d, const char* line) {
    switch (d.conversion) {
        case DROP_TEXT:
            door_copy_field(d.text, line);
            break;
        case DROP_APPEND_NAME:
            append_last_name(line);
            break;
        case DROP_NUMBER:
            *d.number = low16(door_atol(line));
            break;
        case DROP_PORT:
            *d.number = port_after_com(line);
            break;
        case DROP_FLAG:
            *d.number = strcmp(line, d.match) == 0;
            break;
        case DROP_SET_IF:
            if (strcmp(line, d.match) == 0) *d.number = 1;
            break;
        case DROP_BAUD:
            S.baud_rate = door_atol(line);
            break;
        case DROP_BAUD_IF_PORT:
            S.baud_rate = S.com_port == 0 ? 0 : door_atol(line);
            break;
        case DROP_SPEED_CODE:
            speed_code(line);
            break;
        case DROP_SECONDS:
            *d.number = int16_t(low16(door_atol(line)) / 60);
            break;
    }
}

void read_drop_file(const DropFormat& f) {
    door_config_file = door_open_drop_file(f.name, "rt");
    const DropLine* next = f.lines;
    const DropLine* end = f.lines + f.count;
    bool short_form = false;
    for (int n = 1; n <= f.last_line; ++n) {
        const char* line;
        if (f.short_form_lines && n > f.short_form_lines) {
            line = door_read_line_if_any();
            if (!line) {
                short_form = true;
                break;
            }
        } else {
            line = door_read_line();
        }
        for (; next != end && next->line == n; ++next) store(*next, line);
    }
    if (f.alias_from_name || short_form) strcpy(S.alias, S.user_name);
    pc_fclose(door_config_file);
    door_config_file = nullptr;
}

// GAP's DOOR.SYS: 52 lines today, 31 in its first form, which has no alias.
const DropLine kDoorSys[] = {
    {1, DROP_PORT, nullptr, &S.com_port},
    {2, DROP_BAUD_IF_PORT},
    {4, DROP_NUMBER, nullptr, &S.node},
    {10, DROP_TEXT, S.user_name},
    {11, DROP_TEXT, S.location},
    {12, DROP_TEXT, S.phone},
    {15, DROP_NUMBER, nullptr, &S.security_level},
    {19, DROP_NUMBER, nullptr, &S.time_limit},
    {20, DROP_FLAG, nullptr, &S.ansi, "GR"},
    {36, DROP_TEXT, S.alias},
};

// RBBS-PC's DORINFO1.DEF.
const DropLine kDorinfo[] = {
    {4, DROP_PORT, nullptr, &S.com_port},
    {5, DROP_BAUD},
    {7, DROP_TEXT, S.user_name},
    {8, DROP_APPEND_NAME},
    {9, DROP_TEXT, S.location},
    {10, DROP_FLAG, nullptr, &S.ansi, "1"},
    {11, DROP_NUMBER, nullptr, &S.security_level},
    {12, DROP_NUMBER, nullptr, &S.time_limit},
};

// Wildcat!'s CALLINFO.BBS.
const DropLine kCallinfo[] = {
    {1, DROP_TEXT, S.user_name},
    {2, DROP_SPEED_CODE},
    {3, DROP_TEXT, S.location},
    {4, DROP_NUMBER, nullptr, &S.security_level},
    {5, DROP_NUMBER, nullptr, &S.time_limit},
    {6, DROP_FLAG, nullptr, &S.ansi, "COLOR"},
    {17, DROP_TEXT, S.phone},
    {29, DROP_PORT, nullptr, &S.com_port},
    {33, DROP_SET_IF, nullptr, &S.error_correcting, "MNP/ARQ Connection"},
    {35, DROP_NUMBER, nullptr, &S.node},
};

// Spitfire's SFDOORS.DAT.
const DropLine kSfdoors[] = {
    {2, DROP_TEXT, S.user_name},
    {5, DROP_BAUD},
    {6, DROP_NUMBER, nullptr, &S.com_port},
    {7, DROP_NUMBER, nullptr, &S.time_limit},
    {10, DROP_FLAG, nullptr, &S.ansi, "TRUE"},
    {11, DROP_NUMBER, nullptr, &S.security_level},
    {21, DROP_SET_IF, nullptr, &S.error_correcting, "TRUE"},
    {24, DROP_NUMBER, nullptr, &S.node},
};

// WWIV's CHAIN.TXT.
const DropLine kChainTxt[] = {
    {2, DROP_TEXT, S.alias},
    {3, DROP_TEXT, S.user_name},
    {11, DROP_NUMBER, nullptr, &S.security_level},
    {14, DROP_FLAG, nullptr, &S.ansi, "1"},
    {16, DROP_SECONDS, nullptr, &S.time_limit},
    {20, DROP_BAUD},
    {21, DROP_NUMBER, nullptr, &S.com_port},
};

// TriBBS's TRIBBS.SYS.
const DropLine kTribbsSys[] = {
    {2, DROP_TEXT, S.user_name},
    {4, DROP_NUMBER, nullptr, &S.security_level},
    {6, DROP_FLAG, nullptr, &S.ansi, "Y"},
    {7, DROP_NUMBER, nullptr, &S.time_limit},
    {8, DROP_TEXT, S.phone},
    {11, DROP_NUMBER, nullptr, &S.node},
    {12, DROP_NUMBER, nullptr, &S.com_port},
    {13, DROP_BAUD},
    {16, DROP_SET_IF, nullptr, &S.error_correcting, "Y"},
    {19, DROP_TEXT, S.alias},
};

// A file is read up to the last line of its table.
template <size_t N>
constexpr DropFormat format(const char* name, const DropLine (&lines)[N], bool alias_from_name,
                            int short_form_lines = 0) {
    return {name, lines, N, lines[N - 1].line, alias_from_name, short_form_lines};
}

}  // namespace

PcFile* door_open_drop_file(const char* name, const char* mode) {
    snprintf(door_path_buffer, DOOR_PATH_SIZE, "%s%s", S.dropfile_dir, name);
    if (!door_file_exists(door_path_buffer))
        door_fatal("\xFE ERROR: %s not found!\a\a\n", door_path_buffer);
    PcFile* f = pc_fopen(door_path_buffer, mode);
    if (!f) door_fatal("\xFE ERROR opening file: %s!\a\a\n", door_path_buffer);
    return f;
}

void door_read_door_sys() {
    read_drop_file(format("DOOR.SYS", kDoorSys, false, 31));
}
void door_read_dorinfo() {
    read_drop_file(format("DORINFO1.DEF", kDorinfo, true));
}
void door_read_callinfo() {
    read_drop_file(format("CALLINFO.BBS", kCallinfo, true));
}
void door_read_sfdoors() {
    read_drop_file(format("SFDOORS.DAT", kSfdoors, true));
}
void door_read_chain_txt() {
    read_drop_file(format("CHAIN.TXT", kChainTxt, false));
}
void door_read_tribbs_sys() {
    read_drop_file(format("TRIBBS.SYS", kTribbsSys, false));
}
