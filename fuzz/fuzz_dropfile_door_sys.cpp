// The DOOR.SYS (GAP) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\DOOR.SYS", door_read_door_sys)
