// Key and line input: the watchdog rules of the wait (inactivity, the time
// limit, midnight, sysop keys on the way) and the echoed line.
#include "door/door_input.h"

#include <cstring>

#include "door/door_clock.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "mtask/mt.h"
#include "screen/scr.h"
#include "support/door_fixture.h"

namespace {

class DoorInput : public DoorSimTest {
protected:
    // Waits for a key until the door ends; the text it ended with is on the
    // screen, since no exit handler clears it here.
    int wait_for_end() { return PROGRAM_END_CODE(door_get_key()); }
    bool screen_shows(const std::string& text) {
        for (int r = 1; r <= 23; ++r)
            if (row_text(r).find(text) != std::string::npos) return true;
        return false;
    }
};

const char kIdle[] = "Keyboard input time has expired!";
const char kTimeUp[] = "Sorry, your time has expired!";

}  // namespace

TEST_F(DoorInput, ThreeIdlePeriodsOfJustOverAMinuteEndTheDoor) {
    mt_host = 2;  // as on the Linux host: each pass gives its slice away
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_TRUE(screen_shows(kIdle));
    // Three periods of 61 whole seconds, then the one-second pause.
    EXPECT_GE(seconds(), 183.0);
    EXPECT_LT(seconds(), 185.0);
    int row = pc_cursor_get().row0;  // the message ended with a line break
    EXPECT_EQ(cell_attr(row, 1), 14) << "yellow on black";
}

TEST_F(DoorInput, AnIdlePeriodAcrossMidnightEnds) {
    host.set_time_of_day(23, 59, 30);
    start_clock();
    limit_us = host.clock_us + int64_t(600) * 1000000;
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_TRUE(screen_shows(kIdle));
    EXPECT_LT(seconds(), 185.0);
}

TEST_F(DoorInput, TheTimeLimitEndsTheWaitButNotAKeyAlreadyWaiting) {
    struct Case {
        int limit;
        double ends_after;  // seconds, the one-second pause included
    } cases[] = {{0, 1}, {1, 61}, {-5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        host.clock_us = 0;
        start_clock();
        DoorSession.time_limit = int16_t(c.limit);
        EXPECT_EQ(wait_for_end(), 0);
        EXPECT_TRUE(screen_shows(kTimeUp));
        EXPECT_NEAR(seconds(), c.ends_after, 0.2);
    }
    host.clock_us = 0;
    start_clock();
    DoorSession.time_limit = 0;
    host.type("x");
    EXPECT_EQ(door_get_key(), 'x');
}

TEST_F(DoorInput, TakingTimeBelowTheMinutesUsedEndsTheNextWait) {
    DoorSession.time_limit = 10;
    key_in(150, kKeyF6);  // at 2.5 minutes: the limit becomes 5
    key_in(151, kKeyF6);  // 0: below the two minutes used
    limit_us = int64_t(200) * 1000000;
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_TRUE(screen_shows(kTimeUp));
    EXPECT_EQ(DoorSession.time_limit, 0);
    EXPECT_NEAR(seconds(), 152, 0.2);
}

TEST_F(DoorInput, ASysopKeyStartsTheWaitAfreshAndIsNotReturned) {
    key_in(100, kKeyF7);
    key_in(250, 'k');
    EXPECT_EQ(door_get_key(), 'k') << "the idle count began again after F7";
    EXPECT_EQ(DoorSession.time_limit, 65);
    // Last redrawn at the end of the period that ended at 222 s, 3 minutes on.
    EXPECT_EQ(row_text(25, 66, 14), "Time Left:  62");
}

TEST_F(DoorInput, ExtendedKeysReachTheCallerAndLinesStoreTheirLowByte) {
    host.press(kKeyUp);
    EXPECT_EQ(door_get_key(), 328);
    char line[10];
    host.press(kKeyUp);
    host.type("\r");
    EXPECT_STREQ(door_get_line(line, sizeof line), "H");
}

TEST_F(DoorInput, LinesKeepWithinTheirBufferAndEraseOnlyWhatTheyHold) {
    char line[5];
    memset(line, '#', sizeof line);
    host.type("\b\babcdefg\b\bXY\r");
    door_get_line(line, sizeof line);
    EXPECT_STREQ(line, "abXY");
    // The dropped keys were not echoed; each backspace took one character.
    EXPECT_EQ(cursor_row_text().substr(0, 5), "     ");
    EXPECT_EQ(pc_cursor_get().row0, 1) << "Enter moved to the next line";
    EXPECT_EQ(row_text(1, 1, 6), "abXY  ");

    host.type("\r");
    door_get_line(line, sizeof line);
    EXPECT_STREQ(line, "") << "an empty line is a line";
}

TEST_F(DoorInput, ControlCharactersAreTakenLikePrintableOnes) {
    char line[10];
    host.press(SimHost::ascii_key(27));
    host.press(SimHost::ascii_key(127));
    host.press(SimHost::ascii_key(1));
    host.type("\r");
    door_get_line(line, sizeof line);
    EXPECT_STREQ(line, "\x1B\x7F\x01");
}

TEST_F(DoorInput, ASecretLineShowsAStarPerCharacter) {
    char line[81];
    host.type("Swordf\bfish\r");
    door_get_secret_line(line, sizeof line);
    EXPECT_STREQ(line, "Swordfish");
    EXPECT_EQ(row_text(1, 1, 12), "*********   ");
}

TEST_F(DoorInput, KeyPressedLooksWithoutTaking) {
    EXPECT_EQ(door_key_pressed(), 0);
    host.type("a");
    EXPECT_EQ(door_key_pressed(), 1);
    EXPECT_EQ(door_key_pressed(), 1);
    EXPECT_EQ(door_get_key(), 'a');
    EXPECT_EQ(door_key_pressed(), 0);
}

TEST_F(DoorInput, AnIdleWaitSleepsUntilAKeyOrTheNextCheckThatIsDue) {
    // The wait sleeps through to the key, the end of an idle period or the
    // caller's last minute: a few waits in all, never one per pass.
    struct Case {
        const char* what;
        int limit;
        double key_at;  // seconds; 0: no key
        double ends_after;
        int most_waits;
    } cases[] = {
        {"a key after 30 s", 60, 30, 30, 2},
        {"a key after 100 s: one idle period on the way", 60, 100, 100, 4},
        {"no key: three idle periods", 60, 0, 184, 10},
        {"no key: the time limit first", 2, 0, 121, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mt_host = 2;
        host.clock_us = 0;
        start_clock();
        DoorSession.time_limit = int16_t(c.limit);
        if (c.key_at > 0) key_in(c.key_at, 'z');
        int waits = host.waits;
        if (c.key_at > 0)
            EXPECT_EQ(door_get_key(), 'z');
        else
            EXPECT_EQ(wait_for_end(), 0);
        EXPECT_NEAR(seconds(), c.ends_after, 0.2);
        EXPECT_LE(host.waits - waits, c.most_waits);
    }
}
