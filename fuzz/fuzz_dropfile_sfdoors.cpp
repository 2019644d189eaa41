// The SFDOORS.DAT (Spitfire) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\SFDOORS.DAT", door_read_sfdoors)
