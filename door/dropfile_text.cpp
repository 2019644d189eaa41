// The seven text drop files. Each format is a table of the lines it uses;
// one loop reads a file line by line and stores each line as its table says.
#include <cctype>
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
    DROP_PORT_OR_BARE,  // the same, or the number when the line starts with a digit
    DROP_FLAG,          // 1 when the line is exactly one of the texts (| between them), else 0
    DROP_SET_IF,        // 1 when the line is exactly the text, else unchanged
    DROP_BAUD,          // atol, 32 bits
    DROP_BAUD_IF_PORT,  // atol, 32 bits; 0 when the port line gave port 0
    DROP_SPEED_CODE,    // Wildcat!'s speed code
    DROP_MINUTES,       // atol, clamped to the 16-bit limit
    DROP_SECONDS,       // atol in whole minutes, clamped to the 16-bit limit
    DROP_POSITIVE,      // 1 when atol is 1 or more, else 0
};

struct DropLine {
    int line;
    DropConversion conversion;
    char* text = nullptr;       // DROP_TEXT
    int16_t* number = nullptr;  // the numeric conversions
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
    void (*finish)();  // after the lines, or null
};

int16_t low16(int32_t v) {
    return int16_t(uint16_t(uint32_t(v)));
}

// "COM2" and "COM2:" give 2. A line too short to hold a port number names
// no port.
int16_t port_after_com(const char* line) {
    if (strlen(line) < 3) return 0;
    return low16(door_atol(line + 3));
}

// The first and last names joined by one blank when both are there: a BBS
// that writes an alias (WWIV) leaves the last-name line empty.
void append_last_name(const char* line) {
    if (line[0] == '\0') return;
    size_t n = strlen(DoorSession.user_name);
    if (n > 0 && n < DOOR_TEXT - 1) DoorSession.user_name[n++] = ' ';
    size_t add = strlen(line);
    if (add > DOOR_TEXT - 1 - n) add = DOOR_TEXT - 1 - n;
    memcpy(DoorSession.user_name + n, line, add);
    DoorSession.user_name[n + add] = '\0';
}

// Wildcat!'s codes; 5 is a local caller. Newer BBSes write 6 for 38400 and
// 7 for anything faster.
bool g_unknown_speed_code = false;

void speed_code(const char* line) {
    static const int32_t kSpeeds[] = {2400, 300, 1200, 9600, 19200, 0, 38400};
    int32_t code = door_atol(line);
    g_unknown_speed_code = code < 0 || code >= int32_t(sizeof kSpeeds / sizeof kSpeeds[0]);
    if (!g_unknown_speed_code) ComSession.baud_rate = kSpeeds[code];
    if (code == 5) door_drop_facts.local_marker = true;
}

// A code the table does not know, with a port to talk on, is a remote
// caller: the session must not run as a local one and leave the caller
// unanswered.
void finish_callinfo() {
    constexpr int32_t kFastest = 115200;
    if (g_unknown_speed_code && DoorSession.com_port != 0) ComSession.baud_rate = kFastest;
    g_unknown_speed_code = false;
}

bool matches_one_of(const char* line, const char* texts) {
    size_t n = strlen(line);
    for (const char* t = texts;;) {
        const char* bar = strchr(t, '|');
        size_t len = bar ? size_t(bar - t) : strlen(t);
        if (len == n && strncmp(line, t, n) == 0) return true;
        if (!bar) return false;
        t = bar + 1;
    }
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
        case DROP_PORT_OR_BARE:
            *d.number =
                line[0] >= '0' && line[0] <= '9' ? low16(door_atol(line)) : port_after_com(line);
            break;
        case DROP_FLAG:
            *d.number = matches_one_of(line, d.match);
            break;
        case DROP_SET_IF:
            if (strcmp(line, d.match) == 0) *d.number = 1;
            break;
        case DROP_BAUD:
            ComSession.baud_rate = door_atol(line);
            break;
        case DROP_BAUD_IF_PORT:
            ComSession.baud_rate = DoorSession.com_port == 0 ? 0 : door_atol(line);
            break;
        case DROP_SPEED_CODE:
            speed_code(line);
            break;
        case DROP_MINUTES:
            *d.number = door_clamp_minutes(door_atol(line));
            break;
        case DROP_SECONDS:
            *d.number = door_clamp_minutes(door_atol(line) / 60);
            break;
        case DROP_POSITIVE:
            *d.number = door_atol(line) >= 1;
            break;
    }
}

int16_t g_comm_type, g_handle;

// The lines that name the caller's port. A NUL in one (a line such as
// "COM\0:") names no port, and not the local COM0 either.
bool names_the_port(const DropLine& d) {
    return d.conversion == DROP_PORT || d.conversion == DROP_PORT_OR_BARE ||
           d.number == &DoorSession.com_port || d.number == &g_comm_type || d.number == &g_handle;
}

void read_drop_file(const DropFormat& f) {
    door_config_file = door_open_drop_file(f.name, "rt");
    if (f.short_form_lines)
        snprintf(door_lines_needed, sizeof door_lines_needed,
                 "%s needs %d (or %d in its short form)", f.name, f.last_line, f.short_form_lines);
    else
        snprintf(door_lines_needed, sizeof door_lines_needed, "%s needs %d", f.name, f.last_line);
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
        for (; next != end && next->line == n; ++next) {
            if (names_the_port(*next) && strlen(line) != size_t(door_line_length))
                door_drop_facts.damaged = true;
            if (next->number == &g_comm_type && line[0] == '\0')
                door_drop_facts.port_unnamed = true;
            store(*next, line);
        }
    }
    if (f.alias_from_name || short_form) strcpy(DoorSession.alias, DoorSession.user_name);
    if (f.finish) f.finish();
    pc_fclose(door_config_file);
    door_config_file = nullptr;
}

// GAP's DOOR.SYS: 52 lines today, 31 in its first form, which has no alias.
const DropLine kDoorSys[] = {
    {1, DROP_PORT, nullptr, &DoorSession.com_port},
    {2, DROP_BAUD_IF_PORT},
    {4, DROP_NUMBER, nullptr, &DoorSession.node},
    {10, DROP_TEXT, DoorSession.user_name},
    {11, DROP_TEXT, DoorSession.location},
    {12, DROP_TEXT, DoorSession.phone},
    {15, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {19, DROP_MINUTES, nullptr, &DoorSession.time_limit},
    {20, DROP_FLAG, nullptr, &DoorSession.ansi, "GR"},
    {36, DROP_TEXT, DoorSession.alias},
};

// RBBS-PC's DORINFO1.DEF.
const DropLine kDorinfo[] = {
    {4, DROP_PORT, nullptr, &DoorSession.com_port},
    {5, DROP_BAUD},
    {7, DROP_TEXT, DoorSession.user_name},
    {8, DROP_APPEND_NAME},
    {9, DROP_TEXT, DoorSession.location},
    {10, DROP_FLAG, nullptr, &DoorSession.ansi, "1|2"},  // BBSes write either for ANSI
    {11, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {12, DROP_MINUTES, nullptr, &DoorSession.time_limit},
};

// Wildcat!'s CALLINFO.BBS.
const DropLine kCallinfo[] = {
    {1, DROP_TEXT, DoorSession.user_name},
    {2, DROP_SPEED_CODE},
    {3, DROP_TEXT, DoorSession.location},
    {4, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {5, DROP_MINUTES, nullptr, &DoorSession.time_limit},
    {6, DROP_FLAG, nullptr, &DoorSession.ansi, "COLOR"},
    {17, DROP_TEXT, DoorSession.phone},
    {29, DROP_PORT_OR_BARE, nullptr, &DoorSession.com_port},
    {33, DROP_SET_IF, nullptr, &DoorSession.error_correcting, "MNP/ARQ Connection"},
    {35, DROP_NUMBER, nullptr, &DoorSession.node},
};

// Spitfire's SFDOORS.DAT.
const DropLine kSfdoors[] = {
    {2, DROP_TEXT, DoorSession.user_name},
    {5, DROP_BAUD},
    {6, DROP_NUMBER, nullptr, &DoorSession.com_port},
    {7, DROP_MINUTES, nullptr, &DoorSession.time_limit},
    {10, DROP_FLAG, nullptr, &DoorSession.ansi, "TRUE"},
    {11, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {21, DROP_SET_IF, nullptr, &DoorSession.error_correcting, "TRUE"},
    {24, DROP_NUMBER, nullptr, &DoorSession.node},
};

// WWIV's CHAIN.TXT.
const DropLine kChainTxt[] = {
    {2, DROP_TEXT, DoorSession.alias},
    {3, DROP_TEXT, DoorSession.user_name},
    {11, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {14, DROP_FLAG, nullptr, &DoorSession.ansi, "1"},
    {16, DROP_SECONDS, nullptr, &DoorSession.time_limit},
    {20, DROP_BAUD},
    {21, DROP_NUMBER, nullptr, &DoorSession.com_port},
};

// TriBBS's TRIBBS.SYS.
const DropLine kTribbsSys[] = {
    {2, DROP_TEXT, DoorSession.user_name},
    {4, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {6, DROP_FLAG, nullptr, &DoorSession.ansi, "Y"},
    {7, DROP_MINUTES, nullptr, &DoorSession.time_limit},
    {8, DROP_TEXT, DoorSession.phone},
    {11, DROP_NUMBER, nullptr, &DoorSession.node},
    {12, DROP_NUMBER, nullptr, &DoorSession.com_port},
    {13, DROP_BAUD},
    {16, DROP_SET_IF, nullptr, &DoorSession.error_correcting, "Y"},
    {19, DROP_TEXT, DoorSession.alias},
};

// DOOR32.SYS, which today's BBSes write. Its caller is always remote: a BBS
// that runs the door on standard input and output writes comm type 0 or 2
// with handle -1 (a local session is asked for with LOCAL). A handle of 0
// or more is the caller's connection, inherited by the door.
//
// WWIV writes its own dialect: comm type 0 with the telnet socket as the
// handle, and the time left in seconds; its BBS line says "WWIV 5.9.0".
char g_bbs_name[DOOR_TEXT], g_time_left[DOOR_TEXT];

bool written_by_wwiv() {
    return strncmp(g_bbs_name, "WWIV", 4) == 0 && (g_bbs_name[4] == ' ' || g_bbs_name[4] == '\0');
}

const DropLine kDoor32Sys[] = {
    {1, DROP_NUMBER, nullptr, &g_comm_type},
    {2, DROP_NUMBER, nullptr, &g_handle},
    {3, DROP_BAUD},
    {4, DROP_TEXT, g_bbs_name},
    {6, DROP_TEXT, DoorSession.user_name},
    {7, DROP_TEXT, DoorSession.alias},
    {8, DROP_NUMBER, nullptr, &DoorSession.security_level},
    {9, DROP_MINUTES, nullptr, &DoorSession.time_limit},
    {9, DROP_TEXT, g_time_left},
    {10, DROP_POSITIVE, nullptr, &DoorSession.ansi},  // ANSI, AVATAR, RIP and more all take ANSI
    {11, DROP_NUMBER, nullptr, &DoorSession.node},
};

void finish_door32() {
    constexpr int32_t kFastest = 115200;
    DoorSession.com_port = 1;
    if (ComSession.baud_rate <= 0) ComSession.baud_rate = kFastest;
    bool wwiv = written_by_wwiv();
    if (wwiv) DoorSession.time_limit = door_clamp_minutes(door_atol(g_time_left) / 60);
    // WWIV's comm type 0 with a handle: the caller is on that socket when
    // the standard streams carry nobody (its DOOR32 socket mode); in its
    // STDIO mode they are the caller's pty, and the socket is WWIV's own.
    if (g_comm_type == 0 && wwiv && g_handle >= 0 && pc_stdio_without_caller()) g_comm_type = 2;
    if (g_comm_type != 1 && g_comm_type != 2) return;
    if (g_handle < 0) return;
    char reason[160];
    if (!pc_com_line(DoorSession.com_port, g_comm_type == 2 ? PC_COM_TELNET_FD : PC_COM_FD,
                     g_handle, reason, sizeof reason)) {
        snprintf(door_line_buffer, DOOR_LINE_SIZE, "%d of DOOR32.SYS: %s", g_handle, reason);
        door_fatal("\xFE ERROR: No connection on handle %s!\a\a\n", door_line_buffer);
    }
}

// A file is read up to the last line of its table.
template <size_t N>
constexpr DropFormat format(const char* name, const DropLine (&lines)[N], bool alias_from_name,
                            int short_form_lines = 0, void (*finish)() = nullptr) {
    return {name, lines, N, lines[N - 1].line, alias_from_name, short_form_lines, finish};
}

}  // namespace

DoorDropFacts door_drop_facts;

void door_drop_reset() {
    memset(&door_drop_facts, 0, sizeof door_drop_facts);
}

PcFile* door_open_drop_file(const char* name, const char* mode) {
    snprintf(door_path_buffer, DOOR_PATH_SIZE, "%s%s", DoorSession.dropfile_dir, name);
    if (!door_drop_facts.path[0]) strcpy(door_drop_facts.path, door_path_buffer);
    char hint[DOOR_PATH_SIZE + 400];
    if (!door_file_exists(door_path_buffer)) {
        door_file_hint(hint, sizeof hint, door_path_buffer, "not found");
        door_fatal_hint("\xFE ERROR: %s not found!\a\a\n", door_path_buffer, hint);
    }
    PcFile* f = pc_fopen_nowait(door_path_buffer, mode);
    if (!f) {
        door_file_hint(hint, sizeof hint, door_path_buffer, "cannot be opened");
        door_fatal_hint("\xFE ERROR opening file: %s!\a\a\n", door_path_buffer, hint);
    }
    door_lines_read = 0;
    return f;
}

void door_read_door_sys() {
    read_drop_file(format("DOOR.SYS", kDoorSys, false, 31));
}
// Many BBSes name the file after the node (DORINFO3.DEF on node 3), some
// always. Without DORINFO1.DEF the one DORINFOn.DEF there is read; with
// several the door cannot tell whose it is and says which it found.
void door_read_dorinfo() {
    char name[PC_NAME_SIZE] = "DORINFO1.DEF";
    snprintf(door_path_buffer, DOOR_PATH_SIZE, "%s%s", DoorSession.dropfile_dir, name);
    if (!door_file_exists(door_path_buffer)) {
        constexpr int kMost = 64;
        char found[kMost][PC_NAME_SIZE];
        char pattern[DOOR_PATH_SIZE];
        snprintf(pattern, sizeof pattern, "%sDORINFO?.DEF", DoorSession.dropfile_dir);
        int total = pc_find_files(pattern, found, kMost);
        int n = 0;
        for (int i = 0; i < total && i < kMost; ++i) {
            char node = found[i][7];
            if (!isalnum(static_cast<unsigned char>(node))) continue;
            if (n != i) strcpy(found[n], found[i]);
            ++n;
        }
        if (n == 1) {
            strcpy(name, found[0]);
            door_str_upper(name);
        } else if (n > 1) {
            int used = snprintf(door_path_buffer, DOOR_PATH_SIZE, "%s", DoorSession.dropfile_dir);
            for (int i = 0; i < n && used < DOOR_PATH_SIZE; ++i) {
                door_str_upper(found[i]);
                used += snprintf(door_path_buffer + used, size_t(DOOR_PATH_SIZE - used), "%s%s",
                                 i ? " " : "", found[i]);
            }
            door_fatal("\xFE ERROR: More than one drop file: %s!\a\a\n", door_path_buffer);
        }
    }
    read_drop_file(format(name, kDorinfo, true));
    // DORINFO2.DEF is node 2's: the file names its node, the lines do not.
    if (name[7] >= '1' && name[7] <= '9') DoorSession.node = int16_t(name[7] - '0');
}
void door_read_callinfo() {
    // Some BBSes write no lines after 31: node and error correction stay.
    read_drop_file(format("CALLINFO.BBS", kCallinfo, true, 31, finish_callinfo));
}
void door_read_door32_sys() {
    g_comm_type = g_handle = 0;
    g_bbs_name[0] = g_time_left[0] = '\0';
    read_drop_file(format("DOOR32.SYS", kDoor32Sys, false, 0, finish_door32));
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
