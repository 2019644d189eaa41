// The sysop's function keys and the DOS shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "screen/scr.h"
#include "support/door_fixture.h"

namespace {

using DoorSysop = DoorSimTest;

}  // namespace

TEST_F(DoorSysop, TimeAndPageKeysWorkAlsoWithoutTheBar) {
    DoorSession.status_bar = 0;
    scr_fill(24, 1, 25, 80, '.', 7);
    for (uint16_t k : {kKeyF6, kKeyF6, kKeyF6, kKeyF7, kKeyHome}) host.press(k);
    host.type("x");
    EXPECT_EQ(door_get_key(), 'x');
    EXPECT_EQ(DoorSession.time_limit, 60 - 15 + 5);
    EXPECT_EQ(DoorSession.status_help, 1);
    EXPECT_EQ(row_text(24), std::string(80, '.')) << "nothing drawn";
}

TEST_F(DoorSysop, GivingTimeStopsAtTheMostTheLimitHolds) {
    // Past 32767 the 16-bit limit would turn negative: time up at once.
    DoorSession.time_limit = 32765;
    host.press(kKeyF7);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32767);
    host.press(kKeyF7);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32767);
    host.press(kKeyF6);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32762);
}

TEST_F(DoorSysop, ALongCallerNameIsCutToItsFieldOnRowTwentyFour) {
    std::string name;
    for (int i = 0; name.size() < 100; ++i) name += char('A' + i % 26);
    door_copy_field(DoorSession.user_name, name.c_str());
    strcpy(DoorSession.door_name, "Yarrow 1.0");
    scr_fill(1, 1, 23, 80, ' ', 7);
    door_status_line();
    EXPECT_EQ(row_text(24, 2, 33), name.substr(0, 33)) << "the name up to the title";
    EXPECT_EQ(row_text(24, 66, 9), "Time On  ");
    EXPECT_EQ(row_text(25, 1, 17), " Security Level: ") << "row 25 is not overdrawn";
    EXPECT_EQ(row_text(24, 45, 20), name.substr(43, 20)) << "up to its last column, 64";
    EXPECT_EQ(row_text(24, 65, 1), " ");
}

TEST_F(DoorSysop, HomeTogglesTheHelpPage) {
    host.press(kKeyHome);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(row_text(24, 2, 19), "[F6] Take 5 Minutes");
    EXPECT_EQ(row_text(24, 30, 21), "[ALT]+[D] Drop To DOS");
    EXPECT_EQ(row_text(24, 65, 14), "[F9] Quit Door");
    EXPECT_EQ(row_text(25, 2, 19), "[F7] Give 5 Minutes");
    EXPECT_EQ(row_text(25, 30, 15), "[F10] Chat Mode");
    host.press(kKeyHome);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(row_text(24, 2, 11), "Jane Caller");
    EXPECT_EQ(row_text(25, 52, 7), "(LOCAL)");
}

TEST_F(DoorSysop, TheCallerPageHoldsEachFieldInItsColumn) {
    // Whole rows, so that a field moved by one column shows. The speed is
    // centred on column 55, rounding an odd length to the left.
    struct Case {
        uint32_t baud;
        const char* speed;
        int speed_col;
    } cases[] = {
        {0, "(LOCAL)", 52}, {2400, "(2400)", 52}, {19200, "(19200)", 52}, {115200, "(115200)", 51}};
    DoorSession.security_level = 30;
    DoorSession.time_limit = 45;
    host.clock_us += int64_t(125) * 1000000;  // two whole minutes on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        DoorSession.baud_rate = c.baud;
        door_status_line();
        std::string row24(80, ' '), row25(80, ' ');
        auto put = [](std::string& row, int col, const char* text) {
            row.replace(size_t(col - 1), strlen(text), text);
        };
        put(row24, 2, "Jane Caller");
        put(row24, 35, "Yarrow 1.0");
        put(row24, 66, "Time On  :   2");
        put(row25, 2, "Security Level: 30");
        put(row25, 33, "[HOME] For Help");
        put(row25, c.speed_col, c.speed);
        put(row25, 66, "Time Left:  43");
        EXPECT_EQ(row_text(24), row24);
        EXPECT_EQ(row_text(25), row25);
    }
}

TEST_F(DoorSysop, OtherKeysComeBackUnchanged) {
    host.press(kKeyUp);
    EXPECT_EQ(door_sysop_key(), 328);
    host.type("a");
    EXPECT_EQ(door_sysop_key(), 'a');
    host.press(0x3B00);  // F1
    EXPECT_EQ(door_sysop_key(), 256 + 0x3B);
}

// Only the plain keys are the sysop's: Shift, Ctrl and Alt with them (and
// with Home) are keys for the door like any other.
TEST_F(DoorSysop, ModifiedSysopKeysReachTheDoor) {
    const uint16_t keys[] = {0x5900, 0x6300, 0x6D00, 0x5A00, 0x6400, 0x6E00, 0x5C00,
                             0x6600, 0x7000, 0x5D00, 0x6700, 0x7100, 0x7700, 0x9700};
    for (uint16_t k : keys) {
        SCOPED_TRACE(testing::Message() << std::hex << k);
        host.press(k);
        EXPECT_EQ(PROGRAM_END_CODE(EXPECT_EQ(door_sysop_key(), 256 + (k >> 8))), -1);
        EXPECT_EQ(DoorSession.time_limit, 60);
        EXPECT_EQ(DoorSession.status_help, 0);
        EXPECT_EQ(DoorSession.chat_active, 0);
    }
}

TEST_F(DoorSysop, F9EndsTheDoorAndF10WaitsOnDuringAChat) {
    host.press(kKeyF9);
    EXPECT_EQ(PROGRAM_END_CODE(door_get_key()), 0);

    DoorSession.chat_active = 1;
    host.press(kKeyF10);
    host.type("q");
    EXPECT_EQ(door_get_key(), 'q');
}

// Alt+D: the caller is told, the sysop gets a shell on a blank screen, and
// afterwards the door is back as it was.
class DoorShell : public DoorSimTest {
protected:
    void SetUp() override {
        DoorSimTest::SetUp();
        write_file("bbs/node1/x", "");
        write_file("other/x", "");
        ASSERT_EQ(pc_chdir("C:\\BBS\\NODE1"), 0);
        // Some text in colours on the caller's screen, and a cursor in it.
        door_set_color(14, 1);
        door_printf("First line\n");
        door_set_color(12, 0);
        door_printf("Second");
        scr_fill(24, 1, 25, 80, 'S', 0x70);
        before_.resize(4000);
        scr_save(1, 1, 25, 80, before_.data());
        host.on_program = [this] {
            during_first_row_ = row_text(1);
            during_attr_ = cell_attr(1, 1);
            during_cursor_ = pc_cursor_get();
            // A DOS child could leave the machine in another directory.
            ASSERT_EQ(pc_chdir("C:\\OTHER"), 0);
        };
    }
    std::vector<uint8_t> before_;
    std::string during_first_row_;
    uint8_t during_attr_ = 0;
    PcCursor during_cursor_{};
};

TEST_F(DoorShell, RunsTheHostShellWhenThereIsNoCommandCom) {
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    ASSERT_EQ(host.programs_run.size(), 1u);
    EXPECT_EQ(host.programs_run[0], "/bin/sh");
    EXPECT_EQ(host.console_out, "Type EXIT to return to the door.....\n");
    EXPECT_EQ(during_first_row_, std::string(80, ' '));
    EXPECT_EQ(during_attr_, 7);
    EXPECT_EQ(during_cursor_.row0, 0);
    EXPECT_EQ(during_cursor_.col0, 0);
    EXPECT_EQ(cwd(), dir + "/bbs/node1") << "the directory is back";
}

TEST_F(DoorShell, FindsCommandComInTheCurrentDirectoryIgnoringCase) {
    write_file("bbs/node1/command.com", "#!/bin/sh\n");
    chmod((dir + "/bbs/node1/command.com").c_str(), 0755);
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    ASSERT_EQ(host.programs_run.size(), 1u);
    EXPECT_NE(host.programs_run[0].find("command.com"), std::string::npos);
}

TEST_F(DoorShell, AfterwardsScreenColourAndCursorAreBack) {
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    std::vector<uint8_t> after(4000);
    scr_save(1, 1, 25, 80, after.data());
    // The caller's screen was sent back: rows 1-2 as before.
    EXPECT_TRUE(std::equal(before_.begin(), before_.begin() + 2 * 160, after.begin()));
    EXPECT_EQ(scr_fg, 12);
    EXPECT_EQ(scr_bg, 0);
    PcCursor c = pc_cursor_get();
    EXPECT_EQ(c.row0, 1);
    EXPECT_EQ(c.col0, 6);
    EXPECT_EQ(row_text(24, 2, 11), "Jane Caller") << "the status bar is drawn again";
}

TEST_F(DoorShell, AShellThatCannotStartChangesNothingElse) {
    host.shell_path = nullptr;
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(host.programs_run.empty());
    EXPECT_EQ(pc_cursor_get().col0, 6);
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
}
