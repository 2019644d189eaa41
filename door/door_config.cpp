// The command line, the door configuration file, the local logon and the
// line reader that the drop-file readers share.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/dropfile.h"

namespace {

constexpr long kLineMax = 65536;  // longest line the readers skip through

// The speed shown for a caller whose drop file gives none.
constexpr int32_t kUnknownSpeed = 38400;

int g_argc = 0;
char** g_argv = nullptr;

struct BbsType {
    const char* keyword;
    void (*reader)();
    const char* file;  // for the sysop's hint
};

// Compared in this order, against the whole upper-cased line.
const BbsType kBbsTypes[] = {
    {"GAP", door_read_door_sys, "DOOR.SYS"},    {"PCB", door_read_pcboard, "PCBOARD.SYS"},
    {"SF", door_read_sfdoors, "SFDOORS.DAT"},   {"RBBS", door_read_dorinfo, "DORINFO1.DEF"},
    {"WC", door_read_callinfo, "CALLINFO.BBS"}, {"TRIBBS", door_read_tribbs_sys, "TRIBBS.SYS"},
    {"WWIV", door_read_chain_txt, "CHAIN.TXT"}, {"DOOR32", door_read_door32_sys, "DOOR32.SYS"},
};

[[noreturn]] void invalid_bbs_type(const char* keyword) {
    char words[400];
    door_bbs_type_words(words, sizeof words);
    char otherwise[sizeof words + 80], hint[DOOR_PATH_SIZE + sizeof otherwise];
    snprintf(otherwise, sizeof otherwise, "line 1 is no BBS type; it takes %s", words);
    door_file_hint(hint, sizeof hint, door_path_buffer, otherwise);
    door_fatal_hint("\xFE Invalid BBS type %s!\a\a\n", keyword, hint);
}

void copy_path(const char* name) {
    size_t n = strlen(name);
    if (n > DOOR_PATH_SIZE - 1) n = DOOR_PATH_SIZE - 1;
    memcpy(door_path_buffer, name, n);
    door_path_buffer[n] = '\0';
}

// A drop file that names a serial port has a caller on it, whatever its
// speed line says ("xyz", 0): taken as local, the session would never answer
// that caller. A file that says in so many words that the logon is local
// (Wildcat!'s speed code 5, PCBoard's "Local") is a local session whatever
// port it names, or the sysop at the keyboard would get no sysop keys.
void remote_when_a_port_is_named() {
    if (DoorSession.com_port <= 0 || door_remote() || door_drop_facts.local_marker) return;
    ComSession.baud_rate = DoorSession.locked_speed > 0 ? DoorSession.locked_speed : kUnknownSpeed;
}

bool names_a_caller() {
    for (const char* p = DoorSession.user_name; *p; ++p)
        if (static_cast<unsigned char>(*p) > ' ') return true;
    return false;
}

// A file with no caller's name and no port to reach one on (empty lines,
// NULs, junk) describes no session: run, it would wait on nobody.
void check_the_drop_file() {
    bool port =
        DoorSession.com_port >= 1 && DoorSession.com_port <= 4 && !door_drop_facts.port_unnamed;
    if (!door_drop_facts.damaged && (names_a_caller() || port)) return;
    char hint[DOOR_PATH_SIZE + 160];
    door_file_hint(hint, sizeof hint, door_drop_facts.path,
                   door_drop_facts.damaged
                       ? "its port is no port (a NUL in the port line, or no digit as the port)"
                       : "it names no caller and no port");
    door_fatal_hint("\xFE Error reading file: %s!\n\a\a", door_drop_facts.path, hint);
}

void local_logon() {
    static const char kLogon[] = "\xFE Local Logon\n";
    static const char kPrompt[] = "\xFE Please enter your name: ";
    pc_console_write(kLogon, sizeof kLogon - 1);
    do {
        pc_console_write(kPrompt, sizeof kPrompt - 1);
        if (pc_console_getline(DoorSession.user_name, DOOR_TEXT) < 0) {
            // Nothing more can be read: asking again would never end.
            door_fatal("\n\xFE ERROR: No name entered, standard input has ended!\a\a\n", "");
        }
    } while (DoorSession.user_name[0] == '\0');
    strcpy(DoorSession.alias, DoorSession.user_name);
}

// A DOS name is upper-cased as DOS would; a host path (it has a slash, which
// DOS names never use) is shown and opened as it was written.
void upper_if_dos_name(char* name) {
    if (!strchr(name, '/')) door_str_upper(name);
}

// The node the BBS's command line names wins over the drop file's.
void take_the_node_setting() {
    if (int node = pc_node_setting()) DoorSession.node = int16_t(node);
}

}  // namespace

int door_line_length = 0;

void door_bbs_type_words(char* words, size_t size) {
    words[0] = '\0';
    size_t count = sizeof kBbsTypes / sizeof kBbsTypes[0];
    for (size_t i = 0; i < count; ++i) {
        size_t n = strlen(words);
        snprintf(words + n, size - n, "%s%s (%s)",
                 i == 0           ? ""
                 : i + 1 == count ? " or "
                                  : ", ",
                 kBbsTypes[i].keyword, kBbsTypes[i].file);
    }
}

const char* door_drop_file_name(const char* keyword) {
    for (const BbsType& t : kBbsTypes)
        if (strcmp(keyword, t.keyword) == 0) return t.file;
    return nullptr;
}

void door_keep_arguments(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}

// fgets, byte by byte so that the length is known with NULs in the line.
char* door_fgets_line(PcFile* stream, char* buffer, int size) {
    if (pc_feof(stream)) return nullptr;
    int n = 0, c;
    while (n < size - 1 && (c = pc_fgetc(stream)) != EOF) {
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    if (buffer[n - 1] == '\n') --n;
    buffer[n] = '\0';
    door_line_length = n;
    return buffer;
}

int door_read_whole_line(PcFile* stream, char* buffer, int size) {
    if (pc_feof(stream)) return -1;
    int n = 0, c;
    long length = 0;
    bool read_any = false, too_long = false;
    while ((c = pc_fgetc(stream)) != EOF) {
        read_any = true;
        if (c == '\n') break;
        if (++length > kLineMax) return -1;
        if (n < size - 1)
            buffer[n++] = char(c);
        else
            too_long = true;
    }
    if (!read_any) return -1;
    buffer[n] = '\0';
    return too_long ? DOOR_LINE_TOO_LONG : n;
}

// One read takes at most 255 characters; the rest of a longer line comes
// back on the next read, as a DOS program's fgets hands it back.
char* door_read_line_if_any() {
    if (!door_fgets_line(door_config_file, door_line_buffer, DOOR_LINE_SIZE)) return nullptr;
    ++door_lines_read;
    return door_line_buffer;
}

char* door_read_line() {
    if (!door_read_line_if_any()) door_fatal_reading(door_path_buffer);
    return door_line_buffer;
}

bool door_file_exists(const char* path) {
    return pc_file_exists(path);
}

int door_read_config_lines(char* bbs_type) {
    if (g_argc < 2)
        door_fatal("\xFE ERROR: Config file name not specified on command line!\a\a\n", "");
    // The command line stays as the BBS wrote it (ps and pgrep show it).
    copy_path(g_argv[1]);
    upper_if_dos_name(door_path_buffer);
    door_config_file = pc_fopen_nowait(door_path_buffer, "rt");
    if (!door_config_file) {
        char hint[DOOR_PATH_SIZE + 400];
        door_file_hint(hint, sizeof hint, door_path_buffer, "cannot be opened");
        door_fatal_hint("\xFE ERROR: Unable to open file: %s!\a\a\n", door_path_buffer, hint);
    }
    door_lines_read = 0;
    snprintf(door_lines_needed, sizeof door_lines_needed, "%s",
             "a configuration file needs at least 5 (BBS type, drop-file directory, a free "
             "line, the sysop's name, the locked speed)");

    strcpy(bbs_type, door_read_line());
    // Room is kept for the separator that may be appended below.
    int n = door_read_whole_line(door_config_file, DoorSession.dropfile_dir, PC_PATH_MAX - 1);
    if (n == -1) door_fatal_reading(door_path_buffer);
    ++door_lines_read;
    if (n == DOOR_LINE_TOO_LONG)
        door_fatal("\xFE ERROR: Line 2 is too long for a path in file: %s!\a\a\n",
                   door_path_buffer);
    door_read_line();
    door_copy_field(DoorSession.sysop_name, door_read_line());
    DoorSession.locked_speed = door_atol(door_read_line());
    pc_fclose(door_config_file);
    door_config_file = nullptr;
    return n;
}

void door_read_config() {
    char bbs_type[DOOR_LINE_SIZE];
    int n = door_read_config_lines(bbs_type);
    if (g_argc >= 3 && strcasecmp(g_argv[2], "LOCAL") == 0) {
        strcpy(DoorSession.bbs_type, "LOCAL");
        local_logon();
        take_the_node_setting();
        return;
    }

    char* dir = DoorSession.dropfile_dir;
    // A drop-file directory the sysop named on the host is taken as written.
    const char* elsewhere = pc_drop_dir();
    if (elsewhere[0]) {
        n = int(strlen(elsewhere));
        if (n > PC_PATH_MAX - 2) n = PC_PATH_MAX - 2;
        memcpy(dir, elsewhere, size_t(n));
        dir[n] = '\0';
    }
    if (n == 0 || (dir[n - 1] != '\\' && dir[n - 1] != '/'))
        door_str_append_char(dir, dir[0] == '/' ? '/' : '\\');
    if (!elsewhere[0]) upper_if_dos_name(DoorSession.dropfile_dir);
    door_str_upper(bbs_type);
    for (const BbsType& t : kBbsTypes) {
        if (strcmp(bbs_type, t.keyword) == 0) {
            strcpy(DoorSession.bbs_type, t.keyword);
            door_drop_reset();
            t.reader();
            check_the_drop_file();
            remote_when_a_port_is_named();
            take_the_node_setting();
            return;
        }
    }
    invalid_bbs_type(bbs_type);
}
