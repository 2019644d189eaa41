// What the library's own files share; not for its users.
#pragma once

#include <cstdint>

#include "bbsdata/bbs.h"

// Reports a fixed message (a text and a file's name) through the error
// function. Both go as arguments, never as the format, so a name holding %
// prints as it is.
void bbs_fail(const char* text, const char* name = "");
// "Unable to open: " + name after a failed open of path; a lack of access is
// said as such, with the file's host path.
void bbs_fail_open(const char* name, const char* path);

// out = dir + "\" + name in a buffer of BBS_PATH_SIZE. A path that does not
// fit is refused through the error function; false then, and nothing is to be
// opened.
bool bbs_build_path(char* out, const char* dir, const char* name);

// The in-memory records. A record whose last read failed is never written
// back: its bytes are not the file's.
enum BbsRecordId {
    BBS_REC_SYSDAT1,
    BBS_REC_SYSDAT2,
    BBS_REC_NODE,
    BBS_REC_DOORS_TMP,
    BBS_REC_CONF,
    BBS_REC_MSG_PTR,
    BBS_REC_MSG_IDX,
    BBS_REC_AREA,
    BBS_REC_USER,
    BBS_REC_SUP,
    BBS_REC_COUNT
};
extern bool bbs_read_failed[BBS_REC_COUNT];

// Opens dir-relative rel below bbs_dir with "r+b", else, only when it does not
// exist, creates it with "w+b"; "Unable to open: " + name when neither works.
// An existing file is never emptied. A stream the slot held
// before is closed first, so that reopening never leaks a handle.
void bbs_open_or_create(PcFile** slot, const char* rel, const char* name);
void bbs_close_stream(PcFile** f);
