// The page door's main sequence: start the kit, show the banner, read the
// lists and directories, read the BBS state, mark the door, then page.
#include <cstdio>
#include <cstring>

#include "app/page.h"
#include "app/page_dialogue.h"
#include "app/page_streams.h"
#include "door/door.h"
#include "door/door_output.h"

PageStateRecord PageState;

namespace {

// "cd " and the directory a line names, written with or without a trailing
// separator (C:\BBS\NODE1\, /srv/bbs/node1); a bare "/" stays the root.
void append_directory(char* command, size_t size, const char* line) {
    size_t n = strlen(line);
    if (n > 1 && (line[n - 1] == '\\' || line[n - 1] == '/')) --n;
    if (n == 1 && line[0] == '\\') n = 0;
    size_t used = strlen(command);
    if (used + n >= size) n = size - 1 - used;
    memcpy(command + used, line, n);
    command[used + n] = '\0';
}

// The configuration file read again, whole lines; a read past the end
// leaves the buffer as it was. A directory line longer than a path can be
// ends the door with a message rather than naming some other directory.
void read_config_line(PcFile* f, int number, char* buffer) {
    if (!f) return;
    static char discard[PC_PATH_MAX];
    char* into = buffer ? buffer : discard;
    if (door_read_whole_line(f, into, PC_PATH_MAX) != DOOR_LINE_TOO_LONG || !buffer) return;
    char format[96];
    snprintf(format, sizeof format,
             "\xFE ERROR: Line %d is too long for a path in file: %%s!\a\a\n", number);
    buffer[0] = '\0';
    pc_fclose(f);
    door_fatal(format, PageState.config_path);
}

// Blanks and a stray carriage return at a line's ends are not part of the name.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

struct PageInitialiser {
    PageInitialiser() { page_reset(); }
} g_initialiser;

}  // namespace

bool page_list_has(const char* list, const char* name) {
    size_t name_length = strlen(name);
    if (name_length == 0) return false;
    for (const char* line = list; *line;) {
        const char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        const char* next = *end ? end + 1 : end;
        while (line < end && is_blank(*line)) ++line;
        while (end > line && is_blank(end[-1])) --end;
        if (size_t(end - line) == name_length && memcmp(line, name, name_length) == 0) return true;
        line = next;
    }
    return false;
}

void page_reset() {
    memset(&PageState, 0, sizeof PageState);
    strcpy(PageState.node_dir_cmd, "cd ");
    strcpy(PageState.door_dir_cmd, "cd ");
}

void page_read_list(const char* name, char* buffer, int size) {
    int n = 0;
    if (list_stream.open(name)) {
        // Room is kept for the closing line feed and the terminator.
        for (int c = list_stream.get(); c != -1 && n < size - 2; c = list_stream.get())
            buffer[n++] = char(c);
    }
    buffer[n++] = '\n';
    buffer[n] = '\0';
    list_stream.close();
}

void page_read_directories() {
    PcFile* f = pc_fopen(PageState.config_path, "rt");
    for (int line = 1; line <= 6; ++line)
        read_config_line(f, line,
                         line == 2   ? PageState.node_dir_line
                         : line == 6 ? PageState.door_dir_line
                                     : nullptr);
    append_directory(PageState.node_dir_cmd, sizeof PageState.node_dir_cmd,
                     PageState.node_dir_line);
    append_directory(PageState.door_dir_cmd, sizeof PageState.door_dir_cmd,
                     PageState.door_dir_line);
    page_enter_dir(PageState.node_dir_cmd);
    if (f) pc_fclose(f);
}

// The directory named after "cd " becomes the door's own current directory.
// It is changed directly, never through a command interpreter, so that no
// configuration line can run a command. Like the DOS command, a bare "cd "
// changes nothing, and a directory that does not exist leaves it as it was.
void page_enter_dir(const char* command) {
    if (strncmp(command, "cd ", 3) != 0 || command[3] == '\0') return;
    pc_chdir(command + 3);
}

void page_main(int argc, char** argv) {
    if (argc >= 2) {
        strncpy(PageState.config_path, argv[1], sizeof PageState.config_path - 1);
        PageState.config_path[sizeof PageState.config_path - 1] = '\0';
    }
    door_init(argc, argv);
    strcpy(DoorSession.door_name, "Yarrow 1.0");

    door_set_color(15, 0);
    door_clear_screen();
    door_printf("Yarrow 1.0\n");

    page_read_list("password.txt", PageState.password, sizeof PageState.password);
    page_read_list("gooduser.txt", PageState.good_users, sizeof PageState.good_users);
    PageState.is_good_user = page_list_has(PageState.good_users, DoorSession.user_name);
    page_read_list("baduser.txt", PageState.bad_users, sizeof PageState.bad_users);
    PageState.is_bad_user = page_list_has(PageState.bad_users, DoorSession.user_name);

    page_read_directories();
    page_read_bbs_state();
    page_mark_door();
    page_dialogue();
    page_emergency();
}
