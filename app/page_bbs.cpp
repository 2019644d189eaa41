// The page door's use of the BBS's files: the sysop's availability from the
// node record, and the door's mark in the door-exchange record.
#include <cstdio>
#include <cstring>

#include "app/page.h"
#include "bbsdata/bbs.h"
#include "bbsdata/bbs_presence.h"
#include "door/door_input.h"

namespace {
char g_presence_path[PC_PATH_MAX];  // the node's presence file, a host path
}  // namespace

// With the node directory current: SYSDAT2.DAT names the BBS main
// directory, below which the library finds the rest.
void page_read_bbs_state() {
    bbs_read_sysdat2();
    // The record's text need not end inside it; the copy always does.
    size_t n = strnlen(bbs_sysdat2.bbs_dir, sizeof bbs_dir - 1);
    memcpy(bbs_dir, bbs_sysdat2.bbs_dir, n);
    bbs_dir[n] = '\0';
    page_note_bbs_main_dir();
    strcpy(PageState.work_dir, "NWORK");
    // A caller who hangs up while another node holds a file ends the door.
    bbs_wait_hook = door_watch_carrier;
    bbs_data_init();
    bbs_read_node();
    bbs_read_doors_tmp(PageState.work_dir);
    PageState.sysop_available = bbs_node.sysop_available;
    if (!pc_map_path(BBS_PRESENCE_FILE, g_presence_path, sizeof g_presence_path))
        g_presence_path[0] = '\0';
    page_check_presence();
}

void page_tell_sysop(const char* line, const char* mark, const char* brief) {
    char text[512];
    int n = snprintf(text, sizeof text, "yarrow: %s\n", line);
    if (n > 0)
        pc_tell_sysop(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1, mark, brief);
}

// NODE.DAT's "available" holds only while
// the watcher that set it runs: one that is gone left the sysop's earlier
// value in its presence file, and that is the sysop's word.
void page_check_presence() {
    if (PageState.sysop_available != 1 || !g_presence_path[0]) return;
    int16_t earlier = 0;
    if (bbs_presence_check(g_presence_path, &earlier) != BBS_PRESENCE_STALE) return;
    PageState.sysop_available = earlier;
    char line[200];
    snprintf(line, sizeof line,
             "NODE.DAT says available, but the watcher that set it is gone (%s left "
             "behind): the sysop-available word is taken as %d, its value before; the next "
             "yarrow-console --watch --present puts it back",
             BBS_PRESENCE_FILE, earlier);
    page_tell_sysop(line);
}

void page_note_bbs_main_dir() {
    if (!pc_map_path(bbs_dir, PageState.bbs_main_dir, sizeof PageState.bbs_main_dir))
        snprintf(PageState.bbs_main_dir, sizeof PageState.bbs_main_dir, "%s", bbs_dir);
}

// On every run, before the caller is asked anything.
void page_mark_door() {
    bbs_doors_tmp.door_flag = 1;
    bbs_write_doors_tmp(PageState.work_dir);
}
