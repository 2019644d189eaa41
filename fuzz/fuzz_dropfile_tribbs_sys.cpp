// The TRIBBS.SYS (TriBBS) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\TRIBBS.SYS", door_read_tribbs_sys)
