// INCOMPLETE: the drop-file readers are not written yet. Until they are, a
// session needs the local logon; asking for a drop file ends the start-up
// with the kit's not-found message.
#include <cstring>

#include "door/door.h"

namespace {

[[noreturn]] void not_yet(const char* name) {
    size_t n = strlen(DoorSession.dropfile_dir);
    memcpy(door_path_buffer, DoorSession.dropfile_dir, n);
    strcpy(door_path_buffer + n, name);
    door_fatal("\xFE ERROR: %s not found!\a\a\n", door_path_buffer);
}

}  // namespace

void door_read_door_sys() { not_yet("DOOR.SYS"); }
void door_read_dorinfo() { not_yet("DORINFO1.DEF"); }
void door_read_callinfo() { not_yet("CALLINFO.BBS"); }
void door_read_sfdoors() { not_yet("SFDOORS.DAT"); }
void door_read_chain_txt() { not_yet("CHAIN.TXT"); }
void door_read_tribbs_sys() { not_yet("TRIBBS.SYS"); }
void door_read_pcboard() { not_yet("PCBOARD.SYS"); }
void door_strip_spaces(char*) {}
