// Start-up in its binding order, and the exit handler that puts the port
// and the screen back.
#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "door/door_status.h"
#include "mtask/mt.h"
#include "screen/scr.h"

namespace {

void clear_local_screen() {
    scr_fill(1, 1, PC_ROWS, PC_COLS, ' ', 7);
    scr_cursor_move(1, 1);
}

}  // namespace

void door_init(int argc, char** argv) {
    door_keep_arguments(argc, argv);
    pc_set_sysop_notice(door_status_notice);
    mt_detect();
    scr_init();
    door_read_config();

    // Cuts the name at its first blank: "JOHN DOE" gives "JOHN", and a name without a blank stays
    // whole.
    strcpy(DoorSession.first_name, DoorSession.user_name);
    if (char* blank = strchr(DoorSession.first_name, ' ')) *blank = '\0';

    if (argc >= 3) {
        ComSession.irq = int16_t(door_atol(argv[2]));
        if (ComSession.irq < 0 || ComSession.irq > 15)
            door_fatal("\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n", "");
    }

    com_open(DoorSession.com_port);
    // A nonzero locked speed wins over the session's baud rate.
    com_configure(DoorSession.locked_speed ? DoorSession.locked_speed : ComSession.baud_rate, 8, 0,
                  1);
    // Registered before any page can register its own handler: exit handlers run last first, so a
    // page still ends before the port closes.
    pc_atexit(door_exit_handler);

    door_clock_start();

    clear_local_screen();
    // Drawn after the clear, which fills every row and would wipe it.
    door_status_line();
    door_page_session_known();
}

// The colour reset also goes to the caller, so it must precede com_close.
void door_exit_handler() {
    door_set_color(7, 0);
    pc_delay(1000);
    com_close();
    clear_local_screen();
}
