// The local emulator next to libvterm: on the sequences that both define the
// same way they must show the same screen; where this emulator deliberately
// differs, the difference is pinned down here.
#include <vterm.h>

#include <random>
#include <string>

#include "door/door_output.h"
#include "screen/scr.h"
#include "support/screen_fixture.h"

namespace {

// A reference terminal as big as the window (or the whole screen).
class Reference {
public:
    // With 23 rows the reference matches the window above the status bar. A test that wants the
    // whole screen passes 25.
    explicit Reference(int rows = 23) {
        vt_ = vterm_new(rows, 80);
        // UTF-8 is off so that each input byte stands for one character, as it does in the PC's
        // video memory.
        vterm_set_utf8(vt_, 0);
        vterm_output_set_callback(
            vt_,
            [](const char* s, size_t n, void* user) {
                // Whatever libvterm would send back to the host, such as its answer to 6n,
                // collects here. The object's own address is registered as the user pointer, so
                // the object must stay where it is while the terminal lives.
                static_cast<Reference*>(user)->replies.append(s, n);
            },
            this);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    // The screen obtained above belongs to the terminal and goes with it, so there is one call to
    // free both.
    ~Reference() { vterm_free(vt_); }
    // A copy would free the same terminal twice, and the callback would still append to the first
    // object's replies.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // libvterm counts rows and columns from 0, the tests from 1. Here 1 is added, and cell() takes
    // it off again.
    int row() { return cursor().row + 1; }
    int col() { return cursor().col + 1; }
    uint8_t ch(int row, int col) {
        VTermScreenCell c = cell(row, col);
        // A cell that was never drawn or was erased holds 0 in libvterm but a space in video
        // memory, so 0 is read as a space to make the two comparable.
        return c.chars[0] ? uint8_t(c.chars[0]) : ' ';
    }
    // The cell's colours as a PC attribute.
    int attribute(int row, int col) {
        VTermScreenCell c = cell(row, col);
        // Default colours become 7 on 0, the PC's attribute 7. Otherwise the palette index is read
        // directly, which holds for the colours 30-37 and 40-47 that these tests send.
        int fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : c.fg.indexed.idx;
        int bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : c.bg.indexed.idx;
        // ANSI's red-green-blue order back to the PC's blue-green-red.
        auto pc = [](int n) { return (n & 1) << 2 | (n & 2) | (n & 4) >> 2; };
        // For ESC[1;31;44m the foreground 1 becomes 4, bold adds 8, and the background 4 becomes 1
        // in the upper half: 4 + 8 + 0x10 = 0x1C.
        return pc(fg) | (c.attrs.bold ? 8 : 0) | pc(bg) << 4 | (c.attrs.blink ? 0x80 : 0);
    }
    std::string replies;

private:
    VTermPos cursor() {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    VTermScreenCell cell(int row, int col) {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
        return c;
    }
    VTerm* vt_;
    VTermScreen* screen_;
};

class AnsiVtermTest : public BlankScreenTest<SimPcTest> {
protected:
    void both(const std::string& bytes) {
        feed(bytes);
        vt.feed(bytes);
    }
    // Same characters everywhere in the window, same colours wherever
    // something is drawn (erasing takes the current colour in libvterm and
    // attribute 7 here), same cursor.
    void expect_same(const std::string& context) {
        // The cursor is compared first, since later steps choose their sequence by it. An ASSERT
        // here leaves this function alone, so a caller that loops has to check for the failure
        // itself.
        ASSERT_EQ(scr_cursor_row(), vt.row()) << context;
        ASSERT_EQ(scr_cursor_col(), vt.col()) << context;
        const uint8_t* cells = pc_video_memory(0xB800);
        for (int row = 1; row <= 23; ++row)
            for (int col = 1; col <= 80; ++col) {
                // A row takes 160 bytes, a character and an attribute for each of 80 columns. Row
                // 2, column 3 is at 160 + 4 = 164.
                const uint8_t* cell = cells + (row - 1) * 160 + (col - 1) * 2;
                ASSERT_EQ(cell[0], vt.ch(row, col)) << row << "," << col << " after " << context;
                if (cell[0] != ' ') {
                    ASSERT_EQ(cell[1], vt.attribute(row, col))
                        << row << "," << col << " after " << context;
                }
            }
    }
    Reference vt;
};

TEST_F(AnsiVtermTest, RandomStreamsOfCommonSequencesLookTheSame) {
    // The seed is fixed so that a failing stream comes back on the next run.
    std::mt19937 rng(20240611);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    const int sgr[] = {0, 1, 5, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};
    std::string history;
    for (int step = 0; step < 4000; ++step) {
        std::string t;
        // One column serves for both terminals, because expect_same has already stopped the test
        // if their cursors differed after the previous step.
        int col = scr_cursor_col();
        switch (pick(0, 11)) {
            case 0:
            case 1: {
                // Text that stops short of column 80: libvterm holds a wrap
                // pending there, this emulator wraps at once (tested below).
                int n = std::min(pick(1, 12), 79 - col + 1);
                // From column 75 at most 5 characters are sent, which fill 75 to 79 and leave the
                // cursor on 80. On column 80 the count is 0 and the step sends nothing.
                for (int i = 0; i < n; ++i) t += char(pick(0x20, 0x7E));
                break;
            }
            case 2:
                t = pick(0, 1) ? "\r\n" : "\r";
                break;
            case 3:
                // At column 1 a backspace goes up a row here but stays put in libvterm, so a plain
                // letter is sent instead.
                t = col > 1 ? "\b" : "x";
                break;
            case 4:
                t = std::string("\x1b[") + "ABCD"[pick(0, 3)];
                break;
            case 5:
                // The count starts at 1 because a move by 0 is one of the differences. Counts up
                // to 30 run past the 23 rows and test the stop at the edges.
                t = "\x1b[" + std::to_string(pick(1, 30)) + "ABCD"[pick(0, 3)];
                break;
            case 6:
                // Zeros and values beyond the window are included on purpose: both sides must
                // bring them to the same place inside it.
                t = "\x1b[" + std::to_string(pick(0, 30)) + ";" + std::to_string(pick(0, 99)) + "H";
                break;
            case 7:
                // The row is given without a semicolon, since "5;H" with its empty column is
                // treated differently here.
                t = pick(0, 1) ? "\x1b[H" : "\x1b[" + std::to_string(pick(1, 30)) + "H";
                break;
            case 8:
                // The clear is followed by ESC[H because 2J alone homes the cursor here and leaves
                // it in libvterm. It comes in one of ten such steps, so that text has time to
                // build up.
                t = pick(0, 9) ? "\x1b[K" : "\x1b[2J\x1b[H";
                break;
            default: {
                t = "\x1b[";
                // One to four codes are joined by semicolons, with none after the last, as in
                // ESC[1;33;44m.
                for (int i = pick(1, 4); i > 0; --i)
                    t += std::to_string(sgr[pick(0, 18)]) + (i > 1 ? ";" : "");
                t += "m";
                break;
            }
        }
        both(t);
        history += t;
        // The last 300 bytes are kept for the failure message, which would otherwise grow with all
        // 4000 steps.
        if (history.size() > 300) history.erase(0, history.size() - 300);
        expect_same(testing::PrintToString(history));
        if (HasFatalFailure()) return;
    }
}

TEST_F(AnsiVtermTest, ScrollingAtTheBottomOfTheWindowLooksTheSame) {
    for (int i = 1; i <= 30; ++i)
        both("\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n");
    expect_same("30 lines");
    EXPECT_EQ(row_text(22, 1, 7), "line 30");
}

// Where this emulator and an ANSI terminal part ways, on purpose.
TEST_F(AnsiVtermTest, DeliberateDifferences) {
    // Rows and columns count from 1, and an empty text means that row 1 is not checked. In the
    // first case both line feeds return to column 1 here, so "ab" ends at 3,3. libvterm keeps the
    // column, puts "ab" in 3 and 4 and ends at 3,5.
    struct Case {
        const char* what;
        std::string input;
        int row, col;        // this emulator's cursor
        int vt_row, vt_col;  // libvterm's
        std::string text;    // this emulator's row 1 from column 1
    } cases[] = {
        {"line feed returns to column 1", "\ncd\nab", 3, 3, 3, 5, ""},
        {"private sequences show as text", "\x1b[?25h", 1, 4, 1, 1, "25h"},
        {"ESC x draws both", "\x1bx", 1, 3, 1, 1, "\x1bx"},
        {"a move by 0 stays", "\x1b[5;5H\x1b[0A\x1b[0D", 5, 5, 4, 4, ""},
        {"row with empty column is dropped", "\x1b[5;H", 1, 1, 5, 1, ""},
        {"2J homes the cursor", "\x1b[5;5H\x1b[2J", 1, 1, 5, 5, ""},
        {"backspace at column 1 goes up", "\x1b[2;1H\b", 1, 80, 2, 1, ""},
        {"the wrap comes at once", std::string(80, 'w'), 2, 1, 1, 80, std::string(80, 'w')},
        {"6n restores the saved place", "\x1b[3;3H\x1b[s\x1b[9;9H\x1b[6n", 3, 3, 9, 9, ""},
        {"tab writes spaces", "abcdefghij\r\t", 1, 9, 1, 9, "        ij"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // Every case gets its own reference, so no cursor or colour of an earlier case carries
        // over.
        Reference ref;
        feed(c.input);
        ref.feed(c.input);
        EXPECT_EQ(scr_cursor_row(), c.row);
        EXPECT_EQ(scr_cursor_col(), c.col);
        EXPECT_EQ(ref.row(), c.vt_row);
        EXPECT_EQ(ref.col(), c.vt_col);
        if (!c.text.empty()) {
            EXPECT_EQ(row_text(1, 1, int(c.text.size())), c.text);
        }
    }
    fresh();
    // The fixture's own reference has had no input in this test, so it reports row 1, column 1.
    both("\x1b[6n");
    EXPECT_EQ(vt.replies, "\x1b[1;1R") << "a terminal answers 6n; this emulator only moves";
}

TEST_F(AnsiVtermTest, RowsTwentyFourAndFiveBelongToTheStatusBar) {
    Reference full(25);
    // The two rows are filled with a visible pattern so that a stray write or a scroll reaching
    // them would show.
    scr_fill(24, 1, 25, 80, '=', 0x70);
    // Row 25 is held to 23 here, and the move down by 30 stays there. The two line feeds then
    // scroll "bottom" from row 23 to row 21, while in the full terminal it goes from 25 to 23.
    const std::string input = "\x1b[25;1Hbottom\x1b[30B\r\n\n";
    feed(input);
    full.feed(input);
    EXPECT_EQ(full.row(), 25);
    EXPECT_EQ(full.ch(23, 1), 'b') << "a 25-row terminal wrote on row 25 and scrolled";
    EXPECT_EQ(scr_cursor_row(), 23);
    EXPECT_EQ(row_text(21, 1, 6), "bottom");
    EXPECT_EQ(row_text(24), std::string(80, '='));
    EXPECT_EQ(row_text(25), std::string(80, '='));
    EXPECT_EQ(cell_attr(25, 80), 0x70);
}

TEST_F(AnsiVtermTest, ColourSequencesMeanTheSameToBoth) {
    for (int a = 0; a < 256; ++a) {
        char buffer[15];
        both(ansi_color_sequence(a, buffer));
        both("#");
        // Drawing "#" moved the cursor on by one, so the character is one column to the left of
        // it.
        int row = scr_cursor_row(), col = scr_cursor_col() - 1;
        ASSERT_EQ(cell_attr(row, col), a);
        ASSERT_EQ(vt.attribute(row, col), a);
        // The next "#" would land on column 80, where libvterm delays the wrap and this emulator
        // does not. A new line is begun before that.
        if (col == 79) both("\r\n");
    }
}

}  // namespace
