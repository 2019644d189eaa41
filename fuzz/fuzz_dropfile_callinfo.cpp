// The CALLINFO.BBS (Wildcat!) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\CALLINFO.BBS", door_read_callinfo)
