// Every module back to its power-on state, for a process that runs the door
// or parts of it more than once (tests, fuzzers, benchmarks).
#include "app/page.h"
#include "bbsdata/bbs.h"
#include "comm/com.h"
#include "door/door.h"
#include "door/door_output.h"
#include "mtask/mt.h"
#include "screen/scr.h"

void page_reset_modules() {
    door_session_reset();
    page_reset();
    scr_reset();
    ansi_reset();
    mt_reset();
    com_reset();
    bbs_reset();
}
