// The terminal renderer: golden bytes for small changes, and a reference
// terminal (libvterm) that must show every frame exactly after full and
// incremental redraws.
#include "platform/base/term_render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/base/cp437.h"
#include "platform/pc.h"
#include "support/vterm_screen.h"

namespace {

TermFrame blank_frame(uint8_t attr = 0x07) {
    TermFrame f;
    for (int i = 0; i < TERM_CELLS; ++i) {
        f.cells[2 * i] = ' ';
        f.cells[2 * i + 1] = attr;
    }
    f.cursor_row0 = f.cursor_col0 = 0;
    f.cursor_visible = true;
    return f;
}

void put(TermFrame* f, int row, int col, const char* text, uint8_t attr) {
    for (; *text && col < PC_COLS; ++text, ++col) {
        f->cells[(row * PC_COLS + col) * 2] = uint8_t(*text);
        f->cells[(row * PC_COLS + col) * 2 + 1] = attr;
    }
}

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1b)
            out += "\\e";
        else if (c < 0x20)
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += char(c);
    }
    return out;
}

// Renders next after prev (prev drawn from an unknown terminal first).
std::string step(const TermFrame& prev, const TermFrame& next, int rows = 25, int cols = 80) {
    TermScreen s;
    term_screen_init(&s, rows, cols, true);
    std::string first;
    term_render(&s, prev, &first);
    std::string out;
    term_render(&s, next, &out);
    return out;
}

// Every cell the terminal shows of the PC screen looks as the frame says;
// the cursor is where and as the frame says.
void expect_shows(const VtermScreen& vt, const TermScreen& s, const TermFrame& f,
                  const char* what) {
    int rows = term_visible_rows(s), cols = term_visible_cols(s);
    int wrong = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            uint8_t ch = f.cells[(r * PC_COLS + c) * 2], at = f.cells[(r * PC_COLS + c) * 2 + 1];
            VtermCell got = vt.cell(r, c);
            bool blank = cp437_unicode(ch) == ' ';
            bool ok = got.ch == cp437_unicode(ch) && got.bg == PC_ANSI_COLOUR[at >> 4 & 7];
            if (!blank)
                ok = ok && got.fg == PC_ANSI_COLOUR[at & 7] + (at & 8 ? 8 : 0) &&
                     got.blink == bool(at & 0x80);
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << what << ": cell " << r << "," << c << " wants " << int(ch) << "/"
                              << std::hex << int(at) << std::dec << ", terminal has U+" << std::hex
                              << got.ch << " fg " << got.fg << " bg " << got.bg << " blink "
                              << got.blink << std::dec << "\n  row: " << vt.row_text(r);
        }
    }
    bool cursor = f.cursor_visible && f.cursor_row0 < rows && f.cursor_col0 < cols;
    EXPECT_EQ(vt.cursor_visible(), cursor) << what;
    if (cursor) {
        EXPECT_EQ(vt.cursor_row(), f.cursor_row0) << what;
        EXPECT_EQ(vt.cursor_col(), f.cursor_col0) << what;
    }
}

// Bytes the renderer writes are sequences and glyphs: no control byte
// other than ESC, CR, LF and BS.
void expect_no_stray_controls(const std::string& out) {
    for (unsigned char c : out)
        if (c < 0x20 || c == 0x7F) {
            ASSERT_TRUE(c == 0x1b || c == '\r' || c == '\n' || c == '\b')
                << "control byte " << int(c) << " in " << escaped(out).substr(0, 200);
        }
}

}  // namespace

TEST(TermRender, GoldenBytes) {
    TermFrame blank = blank_frame();
    struct Case {
        const char* name;
        TermFrame next;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto edit, std::string bytes) {
        TermFrame f = blank;
        edit(&f);
        cases.push_back({name, f, bytes});
    };
    add(
        "one cell far away: absolute move, then home",
        [](TermFrame* f) { put(f, 5, 10, "A", 0x07); }, "\x1b[6;11HA\x1b[H");
    add(
        "colours: yellow on blue is SGR 93;44", [](TermFrame* f) { put(f, 0, 0, "A", 0x1E); },
        "\x1b[93;44mA\b");
    add(
        "blinking bright red on black", [](TermFrame* f) { put(f, 0, 0, "A", 0x8C); },
        "\x1b[5;91mA\b");
    add(
        "PC blue and red are ANSI 4 and 1", [](TermFrame* f) { put(f, 0, 0, "AB", 0x41); },
        "\x1b[34;41mAB\r");
    add(
        "control codes as glyphs", [](TermFrame* f) { put(f, 0, 0, "\x01\x1b\x7f", 0x07); },
        "\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82\r");
    add(
        "a one-cell gap is written over, not skipped",
        [](TermFrame* f) { put(f, 0, 0, "A C", 0x07); }, "A C\r");
    add(
        "two changes on one row, far apart: relative move",
        [](TermFrame* f) {
            put(f, 3, 0, "A", 0x07);
            put(f, 3, 20, "B", 0x07);
            f->cursor_row0 = 3;
            f->cursor_col0 = 21;
        },
        "\n\n\nA\x1b[19CB");
    add(
        "cursor hidden", [](TermFrame* f) { f->cursor_visible = false; }, "\x1b[?25l");
    add(
        "cursor moved only",
        [](TermFrame* f) {
            f->cursor_row0 = 24;
            f->cursor_col0 = 79;
        },
        "\x1b[25;80H");
    for (const Case& c : cases) EXPECT_EQ(escaped(step(blank, c.next)), escaped(c.bytes)) << c.name;
}

TEST(TermRender, FullRedrawClearsAndDrawsOnlyWhatIsNotBlank) {
    TermFrame f = blank_frame();
    put(&f, 0, 0, "Hi", 0x07);
    TermScreen s;
    term_screen_init(&s, 25, 80, true);
    std::string out;
    term_render(&s, f, &out);
    EXPECT_EQ(escaped(out), escaped("\x1b[r\x1b[0;37;40m\x1b[2J\x1b[HHi\r\x1b[?25h"));
    // Nothing changed: nothing written.
    out.clear();
    term_render(&s, f, &out);
    EXPECT_EQ(out, "");
    // After an invalidate the same frame is drawn in full again.
    term_invalidate(&s);
    term_render(&s, f, &out);
    EXPECT_EQ(escaped(out), escaped("\x1b[r\x1b[0;37;40m\x1b[2J\x1b[HHi\r\x1b[?25h"));
}

TEST(TermRender, BlanksAreErasedWhereThatIsCheaper) {
    TermFrame full = blank_frame();
    for (int r = 0; r < PC_ROWS; ++r) put(&full, r, 0, std::string(80, 'X').c_str(), 0x07);
    full.cursor_visible = false;
    // The rest of a row blanked: EL in an 80-column terminal.
    TermFrame next = full;
    put(&next, 2, 10, std::string(70, ' ').c_str(), 0x07);
    EXPECT_EQ(escaped(step(full, next)), escaped("\x1b[3;11H\x1b[K"));
    // The same in a wider terminal: EL would colour the columns beyond the
    // PC screen, so ECH erases exactly the cells.
    EXPECT_EQ(escaped(step(full, next, 25, 100)), escaped("\x1b[3;11H\x1b[70X"));
    // A blue blank run in the middle of a row: the colour, then ECH.
    next = full;
    put(&next, 2, 10, std::string(20, ' ').c_str(), 0x17);
    EXPECT_EQ(escaped(step(full, next)), escaped("\x1b[3;11H\x1b[44m\x1b[20X"));
    // Two blanks are cheaper written.
    next = full;
    put(&next, 2, 10, "  ", 0x07);
    EXPECT_EQ(escaped(step(full, next)), escaped("\x1b[3;11H  "));
    // Without erase in the current colour, blanks are written out.
    TermScreen s;
    term_screen_init(&s, 25, 80, false);
    std::string out;
    term_render(&s, full, &out);
    out.clear();
    next = full;
    put(&next, 2, 10, std::string(70, ' ').c_str(), 0x07);
    term_render(&s, next, &out);
    EXPECT_EQ(escaped(out), escaped("\x1b[3;11H" + std::string(70, ' ')));
}

TEST(TermRender, ReferenceTerminalShowsSmallChanges) {
    // The cases of the golden test and a few more, checked on libvterm
    // rather than by their bytes.
    VtermScreen vt(25, 80);
    TermScreen s;
    term_screen_init(&s, 25, 80, true);
    TermFrame f = blank_frame();
    std::string out;
    term_render(&s, f, &out);
    vt.feed(out);
    expect_shows(vt, s, f, "blank");
    auto check = [&](const char* what) {
        out.clear();
        term_render(&s, f, &out);
        vt.feed(out);
        expect_shows(vt, s, f, what);
    };
    put(&f, 24, 75, "12345", 0x4F);
    check("bottom-right corner written (wrap pending)");
    put(&f, 0, 0, "x", 0x07);
    f.cursor_row0 = 24;
    f.cursor_col0 = 79;
    check("cursor to the corner after a pending wrap");
    for (int c = 0; c < 256; ++c)
        f.cells[(10 * PC_COLS + c % 80 + (c / 80) * PC_COLS) * 2] = uint8_t(c);
    check("all 256 codes");
    put(&f, 11, 0, std::string(80, ' ').c_str(), 0x30);
    check("a cyan row");
}

TEST(TermRender, SmallTerminalShowsTopLeftAndANotice) {
    VtermScreen vt(20, 70);
    TermScreen s;
    term_screen_init(&s, 20, 70, true);
    TermFrame f = blank_frame(0x1F);
    for (int r = 0; r < PC_ROWS; ++r)
        put(&f, r, 0, ("row " + std::to_string(r) + std::string(80, '*')).c_str(), 0x1F);
    f.cursor_row0 = 22;  // below what shows: hidden
    std::string out;
    term_render(&s, f, &out);
    vt.feed(out);
    EXPECT_EQ(term_visible_rows(s), 19);
    EXPECT_EQ(term_visible_cols(s), 70);
    expect_shows(vt, s, f, "small");
    EXPECT_EQ(vt.row_text(19).substr(0, 41), "Terminal 70x20 is smaller than the 80x25 ");
    EXPECT_EQ(vt.row_text(19).back(), ' ') << "the last column stays empty";
    // The rows above are not disturbed (no scroll).
    EXPECT_EQ(vt.row_text(0).substr(0, 6), "row 0*");
}

TEST(TermRender, RandomFrameSequencesMatchTheReferenceTerminal) {
    // changed_rows: each render compares only the rows that changed since
    // the frame before, as the terminal console asks.
    struct Size {
        int rows, cols;
        bool bce, changed_rows = false;
    };
    const Size sizes[] = {{25, 80, true},        {25, 80, false},     {30, 100, true},
                          {24, 80, true},        {20, 60, false},     {25, 80, true, true},
                          {25, 80, false, true}, {24, 80, true, true}};
    std::mt19937 rng(1234);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    for (const Size& size : sizes) {
        VtermScreen vt(size.rows, size.cols);
        TermScreen s;
        term_screen_init(&s, size.rows, size.cols, size.bce);
        TermFrame f = blank_frame(), before = f;
        // Attributes from a small palette, so runs of one colour happen.
        uint8_t palette[6];
        for (int step_no = 0; step_no < 300; ++step_no) {
            for (uint8_t& a : palette) a = uint8_t(rng());
            int kind = rnd(6);
            if (kind == 0) {  // scattered cells
                for (int i = rnd(20); i >= 0; --i) {
                    int cell = rnd(TERM_CELLS);
                    f.cells[2 * cell] = uint8_t(rng());
                    f.cells[2 * cell + 1] = palette[rnd(6)];
                }
            } else if (kind == 1) {  // a box of one character and colour
                int r0 = rnd(PC_ROWS), c0 = rnd(PC_COLS), h = 1 + rnd(PC_ROWS - r0),
                    w = 1 + rnd(PC_COLS - c0);
                uint8_t ch = rnd(3) ? ' ' : uint8_t(rng()), at = palette[rnd(6)];
                for (int r = r0; r < r0 + h; ++r)
                    for (int c = c0; c < c0 + w; ++c) {
                        f.cells[(r * PC_COLS + c) * 2] = ch;
                        f.cells[(r * PC_COLS + c) * 2 + 1] = at;
                    }
            } else if (kind == 2) {  // text with blanks, like a line of a door
                int r = rnd(PC_ROWS);
                for (int c = rnd(40); c < PC_COLS; ++c) {
                    f.cells[(r * PC_COLS + c) * 2] =
                        rnd(4) ? uint8_t('a' + rnd(26)) : uint8_t(rnd(2) ? 0 : 0xFF);
                    f.cells[(r * PC_COLS + c) * 2 + 1] = palette[rnd(2)];
                }
            } else if (kind == 3) {  // everything new
                for (int i = 0; i < TERM_CELLS * 2; ++i) f.cells[i] = uint8_t(rng());
            } else if (kind == 4) {
                f = blank_frame(palette[0]);
            }  // kind 5: only the cursor
            f.cursor_row0 = rnd(PC_ROWS);
            f.cursor_col0 = rnd(PC_COLS);
            f.cursor_visible = rnd(4) != 0;
            if (rnd(30) == 0) term_invalidate(&s);
            std::string out;
            term_render(
                &s, f, &out,
                size.changed_rows ? term_changed_rows(before.cells, f.cells) : TERM_ALL_ROWS);
            before = f;
            expect_no_stray_controls(out);
            vt.feed(out);
            std::string what = std::to_string(size.rows) + "x" + std::to_string(size.cols) +
                               (size.bce ? "" : " no-bce") +
                               (size.changed_rows ? " changed rows" : "") + " step " +
                               std::to_string(step_no);
            expect_shows(vt, s, f, what.c_str());
            if (testing::Test::HasFailure()) return;
        }
    }
}
