// Pop-up windows: what they draw, and that closing gives back the screen
// and the cursor exactly.
#include <cstdlib>
#include <vector>

#include "screen/scr.h"
#include "support/sim_fixture.h"

namespace {

// Opens windows on the simulated PC's text screen, then reads video memory back to check what was
// drawn and what closing restored. SetUp fills the screen with a pattern that differs between
// neighbouring cells and leaves a visible cursor at 7,9, so restoring the wrong cells or cursor
// shows up as a difference. Tests take a copy with screen() before opening and compare it after
// closing. The allocator pointer scr_window_alloc is global and one test replaces it, so TearDown
// puts std::malloc back for whatever runs next.
class ScrWindowTest : public SimPcTest {
protected:
    void SetUp() override {
        SimPcTest::SetUp();
        scr_init();
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) scr_put_cell(row, col, 'a' + (row + col) % 26, row);
        scr_cursor_move(7, 9);
        scr_cursor_on();
    }
    void TearDown() override {
        scr_window_alloc = std::malloc;
        SimPcTest::TearDown();
    }
    // Copies 25 rows of 80 cells at two bytes each, 4000 bytes. It has to be a copy, because the
    // video memory itself changes as windows open and close.
    std::vector<uint8_t> screen() {
        const uint8_t* m = pc_video_memory(0xB800);
        return std::vector<uint8_t>(m, m + 4000);
    }
    void expect_cursor(int row, int col, int visible) {
        EXPECT_EQ(scr_cursor_row(), row);
        EXPECT_EQ(scr_cursor_col(), col);
        EXPECT_EQ(scr_cursor_visible(), visible);
    }
};

TEST_F(ScrWindowTest, BoxesInEachStyle) {
    struct Case {
        int style;
        const char* corners;  // top left, top right, bottom left, bottom right
        uint8_t horizontal, vertical;
    } cases[] = {
        {0, "\xC9\xBB\xC8\xBC", 0xCD, 0xBA},
        {1, "\xDA\xBF\xC0\xD9", 0xC4, 0xB3},
        {3, "\xDA\xBF\xC0\xD9", 0xC4, 0xB3},
        {4, "\xC9\xBB\xC8\xBC", 0xCD, 0xBA},  // only the low two bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // Columns 10 to 20 are 11 cells, so the inside, columns 11 to 19, is nine wide. Style 4
        // has its low two bits clear and must therefore look like style 0.
        ScrWindow* w = scr_window_open(3, 10, 6, 20, 0x1F, c.style);
        EXPECT_EQ(cell_char(3, 10), uint8_t(c.corners[0]));
        EXPECT_EQ(cell_char(3, 20), uint8_t(c.corners[1]));
        EXPECT_EQ(cell_char(6, 10), uint8_t(c.corners[2]));
        EXPECT_EQ(cell_char(6, 20), uint8_t(c.corners[3]));
        EXPECT_EQ(row_text(3, 11, 9), std::string(9, char(c.horizontal)));
        EXPECT_EQ(row_text(6, 11, 9), std::string(9, char(c.horizontal)));
        for (int row = 4; row <= 5; ++row) {
            EXPECT_EQ(cell_char(row, 10), c.vertical);
            EXPECT_EQ(cell_char(row, 20), c.vertical);
            EXPECT_EQ(row_text(row, 11, 9), std::string(9, ' '));
        }
        for (int row = 3; row <= 6; ++row)
            for (int col = 10; col <= 20; ++col) EXPECT_EQ(cell_attr(row, col), 0x1F);
        EXPECT_EQ(cell_char(3, 9), 'a' + 12 % 26) << "nothing outside";
        EXPECT_EQ(scr_window_close(w), nullptr);
    }
    // The smallest box: three rows, two columns.
    scr_draw_box(10, 30, 12, 31, 1, 0x4E);
    // Both columns are edges here, so each row is two corners or two verticals with no horizontal
    // line between them.
    EXPECT_EQ(row_text(10, 30, 2), "\xDA\xBF");
    EXPECT_EQ(row_text(11, 30, 2), "\xB3\xB3");
    EXPECT_EQ(row_text(12, 30, 2), "\xC0\xD9");
}

TEST_F(ScrWindowTest, StyleTwoFillsWithoutABoxAndAttributeZeroDrawsNothing) {
    std::vector<uint8_t> before = screen();
    ScrWindow* w = scr_window_open(4, 4, 8, 30, 0x2A, 2);
    for (int row = 4; row <= 8; ++row) {
        EXPECT_EQ(row_text(row, 4, 27), std::string(27, ' '));
        EXPECT_EQ(cell_attr(row, 4), 0x2A);
    }
    scr_window_close(w);
    EXPECT_EQ(screen(), before);

    w = scr_window_open(4, 4, 8, 30, 0);
    EXPECT_EQ(screen(), before);
    expect_cursor(4, 4, 0);
    // The window drew nothing, yet it must have saved the cells under it: closing has to remove
    // this text too.
    scr_write(5, 5, "scribble");
    scr_window_close(w);
    EXPECT_EQ(screen(), before);
    expect_cursor(7, 9, 1);
}

TEST_F(ScrWindowTest, NestedWindowsCloseBackToTheFirstScreen) {
    std::vector<uint8_t> before = screen();
    ScrWindow* outer = scr_window_open(2, 2, 12, 40, 0x1F, 0);
    expect_cursor(2, 2, 0);
    std::vector<uint8_t> with_outer = screen();
    // This overlaps the outer window in rows 8 to 12, columns 30 to 40, so closing it must bring
    // back the outer window's cells and not the first screen's.
    ScrWindow* inner = scr_window_open(8, 30, 20, 70, 0x4F, 1);
    expect_cursor(8, 30, 0);
    inner = scr_window_close(inner);
    EXPECT_EQ(screen(), with_outer);
    // The inner window found the cursor hidden and leaves it so.
    expect_cursor(2, 2, 0);
    outer = scr_window_close(outer);
    EXPECT_EQ(screen(), before);
    expect_cursor(7, 9, 1);
    EXPECT_EQ(scr_window_close(nullptr), nullptr);
}

TEST_F(ScrWindowTest, NoMemoryEndsTheProgramBeforeDrawing) {
    for (int failing : {1, 2}) {  // the record, then the save buffer
        SCOPED_TRACE(failing);
        // Static, because a lambda that captures nothing can still use them, and only such a
        // lambda converts to a plain function pointer.
        static int calls, fail_at;
        calls = 0;
        fail_at = failing;
        scr_window_alloc = [](size_t size) -> void* {
            return ++calls == fail_at ? nullptr : std::malloc(size);
        };
        host.console_out.clear();
        // Taken anew in each pass, so the comparison does not depend on what pc_power_on left on
        // the screen.
        std::vector<uint8_t> before = screen();
        EXPECT_PROGRAM_EXIT(scr_window_open(3, 3, 10, 10, 0x1F, 0), 1);
        EXPECT_EQ(host.console_out, "Not enough memory to open window\n");
        EXPECT_EQ(screen(), before);
        pc_power_on(&host);
    }
}

}  // namespace
