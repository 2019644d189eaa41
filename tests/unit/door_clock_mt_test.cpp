// The session clock across the minute and midnight, and the multitasker
// probes and time-slice release for each host the machine can present.
#include "door/door_clock.h"
#include "mtask/mt.h"
#include "support/door_fixture.h"

namespace {

using DoorClock = DoorSimTest;
using Multitasker = SimPcTest;

}  // namespace

TEST_F(DoorClock, MinutesCountWholeMinutesAndAllowForOneMidnight) {
    // The count compares times of day and allows for one midnight. From 23:59:30, 60 seconds lead
    // to 00:00:30 and give 1. One second short of a day gives 1439 whole minutes, while a full day
    // brings back the starting time and gives 0.
    struct Case {
        int start_h, start_m, start_s;
        int64_t after_s;
        int minutes_on;
    } cases[] = {
        {12, 0, 0, 59, 0},
        {12, 0, 0, 60, 1},
        {12, 0, 0, 3599, 59},
        {23, 59, 30, 59, 0},  // 00:00:29
        {23, 59, 30, 60, 1},  // 00:00:30
        {23, 59, 30, 86400 - 1, 1439},
        {23, 59, 30, 86400, 0},  // a whole day later the count starts again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_h << ":" << c.start_m << ":" << c.start_s
                                        << " + " << c.after_s << " s");
        // The simulated clock goes back to zero before the start time is set, so `after_s` counts
        // from the moment the session clock starts.
        host.clock_us = 0;
        host.set_time_of_day(c.start_h, c.start_m, c.start_s, 50);
        start_clock();
        host.clock_us = c.after_s * 1000000;
        EXPECT_EQ(door_minutes_on(), c.minutes_on);
    }
}

TEST_F(DoorClock, MinutesLeftFollowTheLimitOnEveryCallAndMayGoNegative) {
    DoorSession.time_limit = 0;
    EXPECT_EQ(door_minutes_left(), 0);
    DoorSession.time_limit = 10;
    // Ninety seconds hold one whole minute, so a limit of 10 leaves 9. With the limit lowered to
    // -5 the same minute gives -6, which shows that the result is not held at zero.
    host.clock_us = int64_t(90) * 1000000;
    EXPECT_EQ(door_minutes_left(), 9);
    DoorSession.time_limit = 10 - 15;  // three takes of five minutes
    EXPECT_EQ(door_minutes_left(), -6);
}

TEST_F(Multitasker, EachHostIsFoundByItsProbesInOrder) {
    // DESQview wins over Windows when both answer. Of the AL values here only 03h and 04h count as
    // Windows. Under DOS major version 20, minor 9 still gives 3 and minor 10 gives 4, while major
    // version 10 is not taken for OS/2.
    struct Case {
        const char* host;
        int dos_major, dos_minor;
        bool desqview;
        uint8_t windows_al;
        int expected;
    } cases[] = {
        {"plain DOS 6.22", 6, 22, false, 0x00, 0},
        {"Windows 3.1 enhanced mode", 6, 22, false, 0x03, 2},
        {"Windows 95", 7, 0, false, 0x04, 2},
        {"Windows standard or real mode", 6, 22, false, 0x80, 0},
        {"older enhanced-mode Windows (01h)", 5, 0, false, 0x01, 0},
        {"older enhanced-mode Windows (FFh)", 5, 0, false, 0xFF, 0},
        {"an AL of 02h", 5, 0, false, 0x02, 0},
        {"DESQview", 6, 22, true, 0x00, 1},
        {"DESQview inside Windows", 6, 22, true, 0x03, 1},
        {"OS/2 2.0 (DOS 20.00)", 20, 0, false, 0x00, 3},
        {"OS/2 2.0 (DOS 20.09)", 20, 9, false, 0x00, 3},
        {"OS/2 2.1 (DOS 20.10)", 20, 10, false, 0x00, 4},
        {"OS/2 Warp (DOS 20.30)", 20, 30, false, 0x00, 4},
        {"DOS 10.x", 10, 5, false, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Drops the result of the previous case, so that each host is detected afresh.
        mt_reset();
        MachineConfig& s = pc_config();
        s.dos_major = c.dos_major;
        s.dos_minor = c.dos_minor;
        s.desqview = c.desqview;
        s.windows_check_al = c.windows_al;
        EXPECT_EQ(mt_detect(), c.expected);
        // The return value and the global must agree, because mt_release_slice() goes by the
        // global.
        EXPECT_EQ(mt_host, c.expected);
    }
}

// A release that reaches the host gives it the time: the machine waits on
// the host's inputs instead of running on.
TEST_F(Multitasker, EveryHostButPlainDosGetsTheSliceBack) {
    struct Case {
        const char* host;
        int16_t number;
        bool gives_time;
    } cases[] = {
        {"none", 0, false},    {"DESQview", 1, true}, {"Windows", 2, true},
        {"OS/2 2.0", 3, true}, {"OS/2 2.1", 4, true},
    };
    pc_config().desqview = true;  // so that the DESQview calls reach a DESQview
    pc_config().windows_check_al = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The number is set directly, without detection. DESQview and Windows both answer
        // throughout, so this number alone decides which release is made, and with 0 nothing may
        // be released although both are there.
        mt_host = c.number;
        // The wait count and the clock run on from case to case, so each case compares them with
        // its own starting values.
        int waits = host.waits;
        int64_t before = host.clock_us;
        mt_release_slice();
        EXPECT_EQ(host.waits > waits, c.gives_time);
        EXPECT_EQ(host.clock_us > before, c.gives_time);
    }
}

TEST_F(Multitasker, ReleaseBeforeDetectionDoesNothing) {
    mt_reset();
    // With no host detected, a release must return without a single wait on the machine.
    int waits = host.waits;
    mt_release_slice();
    EXPECT_EQ(host.waits, waits);
}
