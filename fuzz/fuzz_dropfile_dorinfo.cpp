// The DORINFO1.DEF (RBBS) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\DORINFO1.DEF", door_read_dorinfo)
