// The local ANSI emulator as scripts: bytes in, then the cursor, cells and
// colours that the sysop's screen must show.
#include <string>

#include "door/door.h"
#include "door/door_output.h"
#include "screen/scr.h"
#include "support/screen_fixture.h"

namespace {

// Positions count from 1. Session output stays in rows 1-23; rows 24 and 25 belong to the status
// bar.
class AnsiTest : public BlankScreenTest<SimPcTest> {
protected:
    void expect_cursor(int row, int col) {
        EXPECT_EQ(scr_cursor_row(), row);
        EXPECT_EQ(scr_cursor_col(), col);
    }
};

struct Script {
    const char* what;
    int row, col;  // cursor before
    std::string input;
    int to_row, to_col;
    // Optional: text expected from a cell on.
    int text_row = 0, text_col = 0;
    // Left empty, the screen text is not compared and only the cursor and parser state count.
    std::string text = "";
};

TEST_F(AnsiTest, ScriptsMoveTheCursorAndDrawText) {
    const std::string E = "\x1b";
    // Counts wrap at 16 bits: 65537 becomes 1, and 40000 becomes -25536, so "left" and "up" run
    // right and down until column 80 and row 23 stop them. In the first tab script the carriage
    // return goes back to column 1 and the tab overwrites eight of the ten x's, leaving two at
    // columns 9 and 10. A character at 23,80 scrolls straight away, which is why its "q" is looked
    // for in row 22.
    const Script scripts[] = {
        {"text", 1, 1, "Hi", 1, 3, 1, 1, "Hi"},
        {"line feed returns to column 1", 5, 10, "\n", 6, 1},
        {"carriage return", 5, 10, "\r", 5, 1},
        {"backspace and DEL erase nothing", 5, 10, "\b\x7f", 5, 8},
        {"tab from column 1 writes eight spaces", 3, 1, "xxxxxxxxxx\r\t", 3, 9, 3, 1, "        xx"},
        {"tab at a stop still writes", 3, 9, "\t", 3, 17},
        {"tab from column 73 ends on the next row", 3, 73, "\t", 4, 1},
        {"form feed homes", 9, 9, "\f", 1, 1},
        {"up", 5, 5, E + "[A", 4, 5},
        {"up at row 1", 1, 5, E + "[A" + E + "[3A", 1, 5},
        {"down stops at row 23", 22, 5, E + "[B" + E + "[B" + E + "[9B", 23, 5},
        {"right stops at column 80", 5, 79, E + "[C" + E + "[C" + E + "[7C", 5, 80},
        {"left stops at column 1", 5, 2, E + "[D" + E + "[D" + E + "[4D", 5, 1},
        {"counted up", 10, 7, E + "[4A", 6, 7},
        {"counted right", 10, 7, E + "[12C", 10, 19},
        {"move by 0", 10, 7, E + "[0A" + E + "[0C", 10, 7},
        {"home H", 10, 7, E + "[H", 1, 1},
        {"home F", 10, 7, E + "[F", 1, 1},
        {"row only", 10, 7, E + "[5H", 5, 1},
        {"row beyond the window", 1, 1, E + "[30;1H", 23, 1},
        {"column beyond the screen", 1, 1, E + "[5;99H", 5, 80},
        {"row and empty column: dropped", 2, 3, E + "[5;H", 2, 3},
        {"zeros are 1", 9, 9, E + "[0;0H", 1, 1},
        {"F with row and column", 1, 1, E + "[7;8F", 7, 8},
        {"further parameters ignored", 1, 1, E + "[7;8;9H", 7, 8},
        {"wrapped count: 65537 is 1", 10, 10, E + "[65537A", 9, 10},
        {"wrapped negative count stays on screen", 10, 10, E + "[40000D" + E + "[40000A", 23, 80},
        {"save and restore", 4, 6, E + "[s" + "abc\n\n" + E + "[u", 4, 6},
        {"6n restores too", 4, 6, E + "[s" + "abc" + E + "[6n", 4, 6},
        {"5n does nothing", 4, 6, "abc" + E + "[5n", 4, 9},
        {"ESC x draws both", 2, 1, E + "x", 2, 3, 2, 1, "\x1bx"},
        {"ESC ESC draws the first", 2, 1, E + E + "[C", 2, 3, 2, 1, "\x1b"},
        {"ESC then LF moves down only", 2, 5, E + "\n", 3, 6},
        {"?25h shows as text", 2, 1, E + "[?25h", 2, 4, 2, 1, "25h"},
        {"[; dropped", 2, 1, E + "[;5H", 2, 3, 2, 1, "5H"},
        {"CR inside parameters ends the sequence", 2, 5, E + "[3\r", 2, 5},
        {"LF inside parameters ends the sequence", 2, 5, E + "[3\nz", 2, 6, 2, 5, "z"},
        {"unknown final", 2, 5, E + "[3z" + E + "[Z", 2, 5},
        {"J other than 2", 2, 5, E + "[1J" + E + "[J", 2, 5},
        {"K keeps the cursor", 2, 5, E + "[K", 2, 5},
        {"char at 23,80 scrolls at once", 23, 80, "q", 23, 1, 22, 80, "q"},
        {"control characters are drawn", 2, 1, "\x01\x1a", 2, 3, 2, 1, "\x01\x1a"},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.what);
        // Clears the screen and the parser, so that a script that fails halfway cannot spoil the
        // next one.
        fresh();
        scr_cursor_move(s.row, s.col);
        feed(s.input);
        expect_cursor(s.to_row, s.to_col);
        // Every script has to end with no sequence pending, including those whose sequence is
        // dropped or unknown.
        EXPECT_EQ(AnsiParser.count, 0);
        if (!s.text.empty()) {
            EXPECT_EQ(row_text(s.text_row, s.text_col, int(s.text.size())), s.text);
        }
    }
}

TEST_F(AnsiTest, SgrSetsTheColourThatTextIsDrawnIn) {
    // Bright adds 8 to the foreground and blink adds 8 to the background. From 7 on 0,
    // "37;40;1;5;36;41" goes to 15 on 0 with the 1, to 15 on 8 with the 5, then 36 and 41 replace
    // only the low three bits: 3 + 8 = 11 and 4 + 8 = 12. In "1;;32" the empty parameter undoes
    // the bright, so green stays 2.
    struct Case {
        int fg, bg;  // before
        std::string params;
        int to_fg, to_bg;
    } cases[] = {
        {7, 0, "1;33;44", 14, 1}, {7, 8, "1;33;44", 14, 9},  // blink stays
        {7, 0, "1;", 7, 0},       {14, 9, "0", 7, 0},
        {7, 0, "5", 7, 8},        {15, 0, "31", 12, 0},   // bright stays
        {2, 0, "47;30", 0, 7},    {7, 0, "1;;32", 2, 0},  // empty resets
        {3, 5, "22;39;49", 3, 5}, {7, 0, "37;40;1;5;36;41", 11, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        scr_fg = int16_t(c.fg);
        scr_bg = int16_t(c.bg);
        feed("\x1b[" + c.params + "m");
        EXPECT_EQ(scr_fg, c.to_fg);
        EXPECT_EQ(scr_bg, c.to_bg);
    }
    // A list with nothing in it differs from an empty parameter beside others, which resets.
    // Starting from 3 rather than 7 lets a reset show.
    scr_fg = 3;
    feed("\x1b[m");
    EXPECT_EQ(scr_fg, 3) << "ESC [m changes nothing";
    scr_cursor_move(4, 1);
    feed("\x1b[0;1;31;42mR");
    // Bright red is 4 + 8 = 12 and green background 2, which makes 0x2C.
    EXPECT_EQ(cell_attr(4, 1), 0x2C);
}

TEST_F(AnsiTest, ClearingUsesAttribute7AndLeavesTheStatusBar) {
    scr_fill(1, 1, 25, 80, '#', 0x70);
    // The current colours become 14 on 1, attribute 0x1E, so a clear that used them instead of 7
    // would be caught.
    feed("\x1b[1;33;44m");
    for (const std::string& clear : {std::string("\x1b[2J"), std::string("\f")}) {
        SCOPED_TRACE(clear);
        // Filled anew for each clear, or the second would pass on what the first had already
        // blanked.
        scr_fill(1, 1, 25, 80, '#', 0x70);
        scr_cursor_move(12, 12);
        feed(clear);
        expect_cursor(1, 1);
        for (int row = 1; row <= 23; ++row) {
            EXPECT_EQ(row_text(row), std::string(80, ' ')) << row;
            EXPECT_EQ(cell_attr(row, 40), 7) << row;
        }
        EXPECT_EQ(row_text(24), std::string(80, '#'));
        EXPECT_EQ(row_text(25), std::string(80, '#'));
    }
    scr_fill(1, 1, 1, 80, '#', 0x70);
    scr_cursor_move(1, 75);
    feed("\x1b[K");
    // The cell under the cursor is erased too: columns 75-80 are six blanks, and 74 marks remain.
    EXPECT_EQ(row_text(1), std::string(74, '#') + std::string(6, ' '));
    EXPECT_EQ(cell_attr(1, 74), 0x70);
    EXPECT_EQ(cell_attr(1, 75), 7);
}

TEST_F(AnsiTest, LineFeedOnRow23ScrollsRowsOneToTwentyThreeOnly) {
    // Each row begins with its own number, so a scroll shows as numbers that moved; the blank in
    // "2 " rules out rows 20 to 25.
    for (int row = 1; row <= 25; ++row) scr_write(row, 1, std::to_string(row).c_str());
    scr_cursor_move(23, 40);
    feed("\n");
    expect_cursor(23, 1);
    EXPECT_EQ(row_text(1, 1, 2), "2 ");
    EXPECT_EQ(row_text(22, 1, 2), "23");
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    EXPECT_EQ(row_text(24, 1, 2), "24");
    EXPECT_EQ(row_text(25, 1, 2), "25");
}

TEST_F(AnsiTest, ACursorLeftInTheStatusBarIsTakenBackBeforeTheNextCharacter) {
    DoorSession.status_bar = 1;
    for (int row = 1; row <= 23; ++row) scr_write(row, 1, std::to_string(row).c_str());
    scr_cursor_move(25, 30);
    feed("\x1b");  // also in the middle of a sequence
    // Taking the cursor back works like a line feed on row 23: rows 1-23 move up one and the
    // cursor lands in column 1.
    expect_cursor(23, 1);
    EXPECT_EQ(row_text(1, 1, 2), "2 ");
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    EXPECT_EQ(row_text(25, 33, 15), "[HOME] For Help") << "the status bar is drawn again";
    EXPECT_EQ(cell_attr(24, 1), 0x70);
    scr_cursor_move(24, 1);
    // The ESC fed earlier is still pending. The "[" first brings the cursor back to 23,1, then the
    // finished sequence moves it right one column, so "z" lands in column 2 and the cursor in 3.
    feed("[Cz");
    EXPECT_EQ(row_text(23, 1, 2), " z");
    expect_cursor(23, 3);
}

TEST_F(AnsiTest, BellGoesToTheConsoleOnly) {
    scr_cursor_move(3, 3);
    feed("\a");
    EXPECT_EQ(host.console_out, "\a");
    expect_cursor(3, 3);
    EXPECT_EQ(cell_char(3, 3), ' ');
}

TEST_F(AnsiTest, OverlongParameterListIsAbandoned) {
    scr_cursor_move(2, 1);
    // ESC, "[" and 254 digits make exactly 256 characters, the most the parser holds.
    feed("\x1b[" + std::string(254, '1'));
    EXPECT_EQ(AnsiParser.count, 256);
    feed("1");  // the 257th character of the sequence
    EXPECT_EQ(AnsiParser.count, 0);
    feed("AB");
    EXPECT_EQ(row_text(2, 1, 2), "AB") << "what follows is plain text";
    // Wrapped at 16 bits, 254 ones come to 29127, far beyond the window, so the row stops at 23;
    // the missing column counts as 1.
    feed("\x1b[" + std::string(254, '1') + "H");
    // A full buffer still ends with its final character.
    expect_cursor(23, 1);
}

TEST_F(AnsiTest, ParseNumberWrapsAndStopsAtTheFirstNonDigit) {
    struct Case {
        const char* text;
        int16_t value;
        int end;
    } cases[] = {
        {"12;", 12, 4}, {"m", 0, 2}, {"65535m", -1, 7}, {"65536m", 0, 7}, {"40000A", -25536, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text goes straight into the parser's buffer, where index 2 is the first place after
        // ESC and "[". The end expected is the index of the first non-digit: in "12;" the digits
        // are at 2 and 3 and the semicolon at 4.
        snprintf(AnsiParser.buffer, sizeof AnsiParser.buffer, "\x1b[%s", c.text);
        // Starting at 99 shows that a parameter without digits still stores 0.
        int16_t v = 99;
        EXPECT_EQ(ansi_parse_number(2, &v), c.end);
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(AnsiTest, ResetReturnsToGroundWithTheSavedPlaceAtHome) {
    feed("\x1b[5");
    scr_cursor_move(9, 9);
    feed("\x1b[s");
    ansi_reset();
    EXPECT_EQ(AnsiParser.count, 0);
    // Nothing is saved between the reset and this restore, so 1,1 has to come from the reset.
    feed("\x1b[u");
    expect_cursor(1, 1);
}

}  // namespace
