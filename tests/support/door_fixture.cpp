/*
 * Sets up a local door session on the simulated PC: SetUp fills the session record, starts the
 * screen and the session clock, and hooks the host's wait so that one past limit_us throws
 * SimRanTooLong.
 */
#include "support/door_fixture.h"

#include <cstring>

#include "door/door_clock.h"
#include "mtask/mt.h"
#include "screen/scr.h"

void DoorSimTest::SetUp() {
    SimPcTest::SetUp();
    strcpy(DoorSession.user_name, "Jane Caller");
    strcpy(DoorSession.sysop_name, "The Sysop");
    strcpy(DoorSession.door_name, "Yarrow 1.0");
    ComSession.baud_rate = 0;
    scr_init();
    // The host the Linux machine presents: idle passes give their slice away.
    pc_config().windows_check_al = 3;
    mt_detect();
    start_clock();
    host.on_wait = [this] {
        if (host.clock_us > limit_us) throw SimRanTooLong();
    };
}

void DoorSimTest::start_clock() {
    sim_start_session_clock();
}

void sim_start_session_clock() {
    door_clock_start();
}

void DoorSimTest::key_in(double seconds_from_now, uint16_t bios_key) {
    host.key_at(host.clock_us + int64_t(seconds_from_now * 1e6), bios_key);
}

std::string DoorSimTest::cursor_row_text() {
    // row0 counts from 0 and row_text from 1, hence the + 1.
    return row_text(pc_cursor_get().row0 + 1);
}
