// The page door's use of the BBS's files: the sysop's availability from the
// node record, and the door's mark in the door-exchange record.
#include <cstring>

#include "app/page.h"
#include "bbsdata/bbs.h"
#include "door/door_input.h"

// With the node directory current: SYSDAT2.DAT names the BBS main
// directory, below which the library finds the rest.
void page_read_bbs_state() {
    bbs_read_sysdat2();
    // The record's text need not end inside it; the copy always does.
    size_t n = strnlen(bbs_sysdat2.bbs_dir, sizeof bbs_dir - 1);
    memcpy(bbs_dir, bbs_sysdat2.bbs_dir, n);
    bbs_dir[n] = '\0';
    strcpy(PageState.work_dir, "NWORK");
    // A caller who hangs up while another node holds a file ends the door.
    bbs_wait_hook = door_watch_carrier;
    bbs_data_init();
    bbs_read_node();
    bbs_read_doors_tmp(PageState.work_dir);
    PageState.sysop_available = bbs_node.sysop_available;
}

// On every run, before the caller is asked anything.
void page_mark_door() {
    bbs_doors_tmp.door_flag = 1;
    bbs_write_doors_tmp(PageState.work_dir);
}
