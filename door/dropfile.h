// What the drop-file readers share.
#pragma once

#include "platform/pc.h"

// Puts dropfile_dir and the file's name into door_path_buffer and opens the
// file in the mode; a missing or unopenable file ends the program with the
// kit's message naming the path.
PcFile* door_open_drop_file(const char* name, const char* mode);
