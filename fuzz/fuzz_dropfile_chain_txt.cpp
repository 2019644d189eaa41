// The CHAIN.TXT (WWIV) reader on garbage.
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\CHAIN.TXT", door_read_chain_txt)
