// The page door.
#pragma once

#include <cstdint>

#include "platform/pc.h"

struct PageStateRecord {
    // Paths may be as long as the host allows; the lines are kept without
    // their line ends.
    char config_path[PC_PATH_MAX];
    char node_dir_line[PC_PATH_MAX];
    char door_dir_line[PC_PATH_MAX];
    char node_dir_cmd[PC_PATH_MAX + 3];
    char door_dir_cmd[PC_PATH_MAX + 3];
    char work_dir[40];
    char password[82];
    char good_users[800];
    char bad_users[800];
    bool is_good_user;
    bool is_bad_user;
    int16_t sysop_available;
    // The BBS main directory that SYSDAT2.DAT names, as a host path found
    // from the node directory (the name may be relative to it, as ".."),
    // so that it holds wherever the door is later.
    char bbs_main_dir[PC_PATH_MAX];
    char input_line[81];
    int16_t answer;
};
extern PageStateRecord PageState;

void page_main(int argc, char** argv);
void page_read_list(const char* name, char* buffer, int size);
void page_read_directories();
void page_read_bbs_state();
// Notes where bbs_dir is, with the node directory current.
void page_note_bbs_main_dir();
void page_mark_door();
// An "available" left by a watcher that is gone becomes the value it
// replaced (the node's presence file, found by page_read_bbs_state).
void page_check_presence();
// One line for the sysop (not the caller), "yarrow: " before it, where the
// sysop sees it; with a mark and a brief text, on the status bar too.
void page_tell_sysop(const char* line, const char* mark = nullptr, const char* brief = nullptr);
void page_enter_dir(const char* command);
// A list names the caller only when a whole line, without the blanks at its
// ends, equals the whole name (case significant). The lists let a caller
// past the emergency password, so a name found inside a longer one does not
// count, and an empty name or an empty line never matches.
bool page_list_has(const char* list, const char* name);

// With a page cooldown set: the seconds this caller must still wait before
// paging again (0 when they may page, and then this page is noted as their
// last).
long page_cooldown_left();
// A caller who must still wait is told when they may page again, and the
// door ends as after a page; otherwise returns, the page noted.
void page_cooldown();
// For the door's checks of its setup: whether YARROWPG.DAT in the BBS main
// directory (a host path or DOS name) can be opened, made when missing and
// locked now; false with why in words. Nothing in the file changes.
bool page_cooldown_file_check(const char* bbs_main_dir, char* why, size_t size);

// Back to the state the program starts in (the simulated PC runs the door
// more than once in one process).
void page_reset();
// Every module of the door and the kit back to its power-on state: the page
// door's, the session's, the screen's, the emulator's, the multitasker
// probe's, the UART driver's and the BBS library's (the machine itself is
// powered on with pc_power_on).
void page_reset_modules();
