// The DOOR32.SYS reader on garbage, handles included (the simulated host
// takes any line the reader names).
#include "fuzz/dropfile_target.h"

YARROW_DROPFILE_TARGET("C:\\DROP\\DOOR32.SYS", door_read_door32_sys)
