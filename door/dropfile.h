// What the drop-file readers share.
#pragma once

#include "door/door.h"
#include "platform/pc.h"

// Puts dropfile_dir and the file's name into door_path_buffer and opens the
// file in the mode; a missing or unopenable file ends the program with the
// kit's message naming the path.
PcFile* door_open_drop_file(const char* name, const char* mode);

// What the reader of the drop file found besides the caller's fields, for
// the session check that follows it; door_drop_reset clears it.
struct DoorDropFacts {
    char path[DOOR_PATH_SIZE];  // the drop file itself (the first file opened)
    bool local_marker;          // the file says in so many words: a local logon
    bool damaged;               // a port line or byte that is no port at all
    bool port_unnamed;          // DOOR32.SYS's comm type line is empty
};
extern DoorDropFacts door_drop_facts;
void door_drop_reset();
