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

// With the bar switched off, the keys still change the session but draw nothing. door_get_key
// consumes F6, F7 and Home itself and returns only at the first key meant for the door, here the
// x.
TEST_F(DoorSysop, TimeAndPageKeysWorkAlsoWithoutTheBar) {
    DoorSession.status_bar = 0;
    // Dots stand where the bar would go, so a status line drawn by mistake would overwrite them.
    scr_fill(24, 1, 25, 80, '.', 7);
    for (uint16_t k : {kKeyF6, kKeyF6, kKeyF6, kKeyF7, kKeyHome}) host.press(k);
    host.type("x");
    EXPECT_EQ(door_get_key(), 'x');
    // Three F6 presses take 15 minutes and one F7 gives 5 back, so 60 becomes 50.
    EXPECT_EQ(DoorSession.time_limit, 60 - 15 + 5);
    EXPECT_EQ(DoorSession.status_help, 1);
    EXPECT_EQ(row_text(24), std::string(80, '.')) << "nothing drawn";
}

// The first F7 would make 32765 + 5 = 32770, so the limit stops at 32767 and a second F7 leaves it
// there. F6 then subtracts from the capped value, giving 32762: the minutes that did not fit are
// not remembered.
TEST_F(DoorSysop, GivingTimeStopsAtTheMostTheLimitHolds) {
    // Past 32767 the 16-bit limit would turn negative: time up at once.
    DoorSession.time_limit = 32765;
    host.press(kKeyF7);
    // A result of 0 means that the key was the sysop's and has been dealt with, so the door has
    // nothing to handle.
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32767);
    host.press(kKeyF7);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32767);
    host.press(kKeyF6);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(DoorSession.time_limit, 32762);
}

// Long names, titles and numbers: every field stays whole or is cut at its
// end, never overwritten in its middle, and nothing runs into another.
TEST_F(DoorSysop, LongFieldsStayReadable) {
    // Repeats the alphabet from the given letter, so 40 letters from 'A' run A to Z and then A to
    // N. A cut or shifted field shows because neighbouring letters differ. Names use capitals and
    // titles small letters, which tells the two apart where they meet.
    auto letters = [](size_t n, char first) {
        std::string s;
        for (size_t i = 0; s.size() < n; ++i) s += char(first + i % 26);
        return s;
    };
    const std::string n100 = letters(100, 'A'), n40 = letters(40, 'A'), n20 = letters(20, 'A');
    const std::string t40 = letters(40, 'a'), t60 = letters(60, 'a'), t70 = letters(70, 'a');
    struct Case {
        const char* what;
        std::string name, title;
        int time_limit;
        // Row 24's name and title as (column, text), and row 25's time field.
        int name_col;
        // The name starts in column 2 and one blank separates it from the title, which must end by
        // column 64 because Time On starts at 66. A 52-letter name fills columns 2 to 53 and
        // leaves 55 to 64 for the ten-letter title. When both are long, 31 letters each fill 2 to
        // 32 and 34 to 64.
        std::string name_shown;
        // A title that fits is centred: ten letters start at 40 - 5 = 35, and seventy would start
        // at 5. A name that reaches this place pushes the title right, as the 40-letter name does:
        // it ends in column 41 and the title moves to 43.
        int title_col;
        std::string title_shown;
        // The time field normally starts in column 66 and moves left when the number is too wide.
        // "Time Left: 32767" has 16 characters and starts at 65, "Time Left: -32768" has 17 and
        // starts at 64, so both end in column 80.
        int left_col;
        const char* left;
    } cases[] = {
        {"the most minutes are shown whole", "Jane Caller", "Yarrow 1.0", 32767, 2, "Jane Caller",
         35, "Yarrow 1.0", 65, "Time Left: 32767"},
        {"the fewest too", "Jane Caller", "Yarrow 1.0", -32768, 2, "Jane Caller", 35, "Yarrow 1.0",
         64, "Time Left: -32768"},
        {"a long name is cut before the title, which follows it", n100, "Yarrow 1.0", 60, 2,
         n100.substr(0, 52), 55, "Yarrow 1.0", 66, "Time Left:  60"},
        {"a name that reaches the title moves it, both whole", n40, "Yarrow 1.0", 60, 2, n40, 43,
         "Yarrow 1.0", 66, "Time Left:  60"},
        {"both long: half the row each", n40, t40, 60, 2, n40.substr(0, 31), 34, t40.substr(0, 31),
         66, "Time Left:  60"},
        {"a long title takes what the name leaves", n20, t60, 60, 2, n20, 23, t60.substr(0, 42), 66,
         "Time Left:  60"},
        {"a title alone stops before Time On", "", t70, 60, 2, "", 5, t70.substr(0, 60), 66,
         "Time Left:  60"},
    };
    DoorSession.security_level = 30;
    // The cases share one session and screen, so each sets the name, title and limit anew. Text
    // left over from a longer field in the case before would show in the whole-row comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        door_copy_field(DoorSession.user_name, c.name.c_str());
        door_copy_field(DoorSession.door_name, c.title.c_str());
        DoorSession.time_limit = int16_t(c.time_limit);
        scr_fill(1, 1, 23, 80, '.', 7);
        door_status_line();
        std::string row24(80, ' '), row25(80, ' ');
        // Columns count from 1 and string positions from 0, hence the subtraction. The replaced
        // part is as long as the text, so the row keeps its 80 characters as long as the text ends
        // by column 80.
        auto put = [](std::string& row, int col, const std::string& text) {
            row.replace(size_t(col - 1), text.size(), text);
        };
        put(row24, c.name_col, c.name_shown);
        put(row24, c.title_col, c.title_shown);
        put(row24, 66, "Time On  :   0");
        put(row25, 2, "Security Level: 30");
        put(row25, 33, "[HOME] For Help");
        put(row25, 52, "(LOCAL)");
        put(row25, c.left_col, c.left);
        EXPECT_EQ(row_text(24), row24);
        EXPECT_EQ(row_text(25), row25);
        EXPECT_EQ(row_text(23), std::string(80, '.')) << "nothing above the bar";
    }
}

// A notice leaves every field in place: a mark on the caller page, the text
// on the help page.
TEST_F(DoorSysop, ANoticeHidesNoField) {
    // The first text is the short mark for the caller page, the second the full text for the help
    // page. The notice stays set, so the later redraws show it without another call.
    door_status_notice("No log!", "Log not written: permission denied");
    std::string row25(80, ' ');
    row25.replace(1, 18, "Security Level: 10");
    // These positions count from 0: position 24 is column 25, so the seven characters of the mark
    // fill columns 25 to 31.
    row25.replace(24, 7, "No log!");
    row25.replace(32, 15, "[HOME] For Help");
    row25.replace(51, 7, "(LOCAL)");
    row25.replace(65, 14, "Time Left:  60");
    DoorSession.security_level = 10;
    door_status_line();
    EXPECT_EQ(row_text(25), row25);
    // The first and last cell of the mark have the notice's attribute, and the cells just outside
    // keep the bar's 0x70, so the colour may not spill over.
    EXPECT_EQ(cell_attr(25, 25), 0x4F);
    EXPECT_EQ(cell_attr(25, 31), 0x4F);
    EXPECT_EQ(cell_attr(25, 24), 0x70);
    EXPECT_EQ(cell_attr(25, 32), 0x70);
    host.press(kKeyHome);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_EQ(row_text(25, 2, 19), "[F7] Give 5 Minutes");
    EXPECT_EQ(row_text(25, 30, 15), "[F10] Chat Mode");
    // This text has 34 characters and so fills columns 47 to 80, right up to the end of the row.
    EXPECT_EQ(row_text(25, 47, 34), "Log not written: permission denied");
    EXPECT_EQ(cell_attr(25, 47), 0x4F);
    EXPECT_EQ(cell_attr(25, 46), 0x70);
    // Null texts take the notice away. The help page is still on, so the redraw must blank the
    // columns that held the long text.
    door_status_notice(nullptr, nullptr);
    door_status_line();
    EXPECT_EQ(row_text(25, 47, 34), std::string(34, ' '));
}

// The bar is built again only when it would look different: a field that
// changed, a cell of it written over, the cursor turned off.
TEST_F(DoorSysop, TheBarIsDrawnAgainWhenAFieldOrOneOfItsCellsChanged) {
    DoorSession.time_limit = 45;
    door_status_line();
    EXPECT_EQ(row_text(24, 66, 14), "Time On  :   0");
    scr_write(24, 2, "Someone Else");
    scr_fill(25, 70, 25, 80, '#', 0x1F);
    door_status_line();
    EXPECT_EQ(row_text(24, 2, 12), "Jane Caller ");
    EXPECT_EQ(row_text(25, 66, 14), "Time Left:  45");
    EXPECT_EQ(cell_attr(25, 80), 0x70);
    host.clock_us += int64_t(61) * 1000000;
    door_status_line();
    EXPECT_EQ(row_text(24, 66, 14), "Time On  :   1");
    EXPECT_EQ(row_text(25, 66, 14), "Time Left:  44");
    scr_cursor_off();
    door_status_line();
    EXPECT_EQ(scr_cursor_visible(), 1);
}

// No door_status_line call is needed after the key: door_sysop_key redraws the bar itself, in both
// directions.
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
        ComSession.baud_rate = c.baud;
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

// A plain character comes back as itself, an extended key as 256 plus the scan code in its high
// byte. F1, 0x3B00, gives 256 + 59 = 315, so the two kinds cannot collide.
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
        // The outer check expects -1, the result when the program was not ended, so a key wrongly
        // taken for F9 fails here instead of stopping the test run. The inner check wants the
        // ordinary code: 0x7700 gives 256 + 0x77 = 375.
        EXPECT_EQ(PROGRAM_END_CODE(EXPECT_EQ(door_sysop_key(), 256 + (k >> 8))), -1);
        EXPECT_EQ(DoorSession.time_limit, 60);
        EXPECT_EQ(DoorSession.status_help, 0);
        EXPECT_EQ(DoorSession.chat_active, 0);
    }
}

TEST_F(DoorSysop, F9EndsTheDoorAndF10WaitsOnDuringAChat) {
    host.press(kKeyF9);
    EXPECT_EQ(PROGRAM_END_CODE(door_get_key()), 0);

    // With a chat already active, F10 is swallowed without starting another, and door_get_key goes
    // on waiting until the q arrives.
    DoorSession.chat_active = 1;
    host.press(kKeyF10);
    host.type("q");
    EXPECT_EQ(door_get_key(), 'q');
}

// Ctrl-C on the sysop's keyboard, at a prompt too, ends the door as F9 does.
TEST_F(DoorSysop, CtrlCEndsTheDoorAtAPrompt) {
    host.press(0x2E03);
    host.type("more\r");
    char line[20];
    EXPECT_EQ(PROGRAM_END_CODE(door_get_line(line, sizeof line)), 0);
}

// Alt+D: the caller is told, the sysop gets a shell on a blank screen, and
// afterwards the door is back as it was.
class DoorShell : public DoorSimTest {
protected:
    // The base SetUp must run first. The two small files bring their directories into being, so
    // that the changes of directory here and in the hook can succeed.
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
        // The bar's rows get a filler that the real bar never shows, so its redrawing after the
        // shell can be told from rows merely left alone.
        scr_fill(24, 1, 25, 80, 'S', 0x70);
        before_.resize(4000);
        scr_save(1, 1, 25, 80, before_.data());
        // The hook runs while the shell would be running. It records the screen and cursor the
        // sysop would see, then changes directory so that the door has something to put back.
        host.on_program = [this] {
            during_first_row_ = row_text(1);
            during_attr_ = cell_attr(1, 1);
            during_cursor_ = pc_cursor_get();
            // A DOS child could leave the machine in another directory.
            ASSERT_EQ(pc_chdir("C:\\OTHER"), 0);
        };
    }
    // All 25 rows of 80 cells, two bytes a cell for character and attribute: 4000 bytes.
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
    // The hook left the machine in C:\OTHER, so this holds only if the door itself went back.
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
    // Counted from 0, this is the place just after the six letters of "Second" on the second row.
    EXPECT_EQ(c.row0, 1);
    EXPECT_EQ(c.col0, 6);
    EXPECT_EQ(row_text(24, 2, 11), "Jane Caller") << "the status bar is drawn again";
}

TEST_F(DoorShell, AShellThatCannotStartChangesNothingElse) {
    // Without a host shell path, a COMMAND.COM or a usable PATH there is nothing to start.
    host.shell_path = nullptr;
    // The value is copied because setenv may invalidate the pointer that getenv returned. PATH is
    // put back before the checks that follow, so other tests in this process find it again.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(host.programs_run.empty());
    EXPECT_EQ(pc_cursor_get().col0, 6);
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
}
