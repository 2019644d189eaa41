// What the parts of the DOS file service share: the stream record, the
// table the calls work on, and the name and error helpers.
#pragma once

#include <cstdio>
#include <string>

#include "platform/machine/dos_files.h"

struct PcFile {
    FILE* fp;
    bool text;
    bool writable;
    bool eof;               // Ctrl-Z seen or the end reached
    long memory_size = -1;  // a file in memory: its length
};

// The table made last (DosFiles).
DosFiles& dos_table();
// The DOS error (pc_errno) for the host's errno.
void dos_set_errno(int e);
// Root of a drive on the host, without a trailing slash ("" for "/").
std::string dos_drive_root(int drive);
// Finds a directory entry that matches the name ignoring case.
bool dos_match_name(const std::string& dir, const std::string& name, std::string* out);
// The file in memory that the DOS name opens, or null.
const DosMemoryFile* dos_memory_file(const char* name);
