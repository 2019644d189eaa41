// The screen library on the simulated PC: video set-up, cells and blocks,
// teletype output, the CGA's retrace timing, cursor and keyboard.
#include <cstring>
#include <vector>

#include "app/page.h"
#include "platform/machine/machine_testing.h"
#include "screen/scr.h"
#include "support/sim_fixture.h"

namespace {

class ScrTest : public SimPcTest {
protected:
    // Powers the machine on again with another display adapter.
    void use_adapter(int adapter) {
        pc_config().adapter = adapter;
        pc_power_on(&host);
        page_reset_modules();
    }
    // Writes a distinct character and attribute into every cell of a row.
    void mark_row(int row) {
        for (int col = 1; col <= 80; ++col) scr_put_cell(row, col, 'A' + row % 26, row);
    }
    std::vector<uint8_t> screen() {
        const uint8_t* m = pc_video_memory(0xB800);
        return std::vector<uint8_t>(m, m + 4000);
    }
};

TEST_F(ScrTest, InitChoosesSegmentAndRetraceHandlingByAdapterAndMode) {
    struct Case {
        int adapter;     // 0 CGA, 1 MDA, 2 VGA
        int mode_first;  // mode set before start-up, -1: the adapter's own
        int mode, seg, no_snow;
    } cases[] = {
        {2, -1, 3, 0xB800, 1}, {0, -1, 3, 0xB800, 0},
        {1, -1, 7, 0xB000, 1}, {2, 7, 7, 0xB000, 1},  // mode 7 on a VGA
        {0, 1, 3, 0xB800, 0},                         // 40-column mode: 80x25 colour is set
        {2, 2, 2, 0xB800, 1},                         // black-and-white 80x25 is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << " mode " << c.mode_first);
        use_adapter(c.adapter);
        if (c.mode_first >= 0) pc_video_set_mode(c.mode_first);
        scr_init();
        EXPECT_EQ(pc_video_mode(), c.mode);
        EXPECT_EQ(uint16_t(scr_video_seg), c.seg);
        EXPECT_EQ(scr_no_snow, c.no_snow);
        EXPECT_EQ(scr_is_color(), c.mode == 2 || c.mode == 7 ? 0 : 1);
    }
}

TEST_F(ScrTest, MonochromeDrawsIntoItsOwnSegment) {
    use_adapter(1);
    scr_init();
    scr_put_cell(2, 3, 'M', 0x0F);
    const uint8_t* mono = pc_video_memory(0xB000);
    EXPECT_EQ(mono[160 + 4], 'M');
    EXPECT_EQ(mono[160 + 5], 0x0F);
    EXPECT_EQ(cell_char(2, 3), ' ') << "colour memory untouched";
}

TEST_F(ScrTest, LineFeedOnRow23ScrollsTheWindowOnly) {
    scr_init();
    for (int row = 1; row <= 25; ++row) mark_row(row);
    scr_cursor_move(23, 7);
    scr_put_char(10);
    EXPECT_EQ(scr_cursor_row(), 23);
    EXPECT_EQ(scr_cursor_col(), 7);
    for (int row = 1; row <= 22; ++row) {
        EXPECT_EQ(cell_char(row, 40), 'A' + (row + 1) % 26) << row;
        EXPECT_EQ(cell_attr(row, 40), row + 1) << row;
    }
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(cell_attr(23, col), 7);
    EXPECT_EQ(cell_char(24, 1), 'A' + 24 % 26);
    EXPECT_EQ(cell_char(25, 80), 'A' + 25 % 26);
}

TEST_F(ScrTest, TeletypeMovesWrapsAndScrolls) {
    scr_init();
    scr_fg = 14;
    scr_bg = 1;
    struct Case {
        int row, col, ch;
        int to_row, to_col;
    } cases[] = {
        {5, 10, 'x', 5, 11}, {5, 80, 'x', 6, 1},   {23, 80, 'x', 23, 1},
        {1, 1, 8, 1, 1},     {4, 1, 8, 3, 80},     {4, 9, 8, 4, 8},
        {7, 33, 13, 7, 1},   {7, 33, 10, 8, 33},   {9, 2, 7, 9, 3},       // a control code is drawn
        {25, 5, 10, 25, 5},  {24, 80, 'x', 25, 1}, {25, 80, 'x', 25, 1},  // never off the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " char " << c.ch);
        scr_cursor_move(c.row, c.col);
        EXPECT_EQ(scr_put_char(c.ch), c.ch);
        EXPECT_EQ(scr_cursor_row(), c.to_row);
        EXPECT_EQ(scr_cursor_col(), c.to_col);
    }
    // The character at row 23, column 80 went up with the scroll.
    EXPECT_EQ(cell_char(22, 80), 'x');
    EXPECT_EQ(cell_attr(22, 80), 0x1E);
    EXPECT_EQ(cell_char(9, 2), 7);
    EXPECT_EQ(cell_char(4, 9), ' ') << "backspace erases nothing";
}

TEST_F(ScrTest, WriteKeepsAttributesAndRunsOnToTheNextRow) {
    scr_init();
    scr_fill(24, 1, 25, 80, ' ', 0x70);
    scr_write(24, 78, "abcde");
    EXPECT_EQ(row_text(24, 78, 3), "abc");
    EXPECT_EQ(row_text(25, 1, 3), "de ");
    EXPECT_EQ(cell_attr(24, 78), 0x70);
    EXPECT_EQ(cell_attr(25, 2), 0x70);
    // Past the bottom right corner nothing more is written.
    std::vector<uint8_t> before(pc_video_memory(0xB800), pc_video_memory(0xB800) + 0x4000);
    scr_write(25, 79, "XYZ");
    std::vector<uint8_t> after(pc_video_memory(0xB800), pc_video_memory(0xB800) + 0x4000);
    EXPECT_EQ(row_text(25, 79, 2), "XY");
    EXPECT_TRUE(std::equal(before.begin() + 4000, before.end(), after.begin() + 4000));
    scr_center(10, 40, "four");
    EXPECT_EQ(row_text(10, 38, 4), "four");
}

// Runs of every length a row holds, at its start, inside it and at its
// end: each cell takes its character and the run's attribute, and the
// cells beside a run keep theirs.
TEST_F(ScrTest, RunsOfCellsStoreTheirCellsAndNothingBeside) {
    scr_init();
    for (int count = 1; count <= 80; ++count) {
        // The characters on the heap, exactly as many as the run has.
        auto chars = std::vector<uint8_t>(size_t(count));
        for (int i = 0; i < count; ++i) chars[size_t(i)] = uint8_t('a' + (i * 7 + count) % 26);
        for (int col : {1, 7, 81 - count}) {
            if (col + count > 81) continue;
            scr_fill(1, 1, 3, 80, '.', 0x11);
            ScrRun runs[] = {{chars.data(), 2, col, count, 0x1E}, {chars.data(), 3, col, 1, 0x2F}};
            scr_put_runs(runs, 2);
            scr_put_cells(1, col, chars.data(), count, 0x4A);
            for (int row = 1; row <= 3; ++row) {
                int last = col + (row == 3 ? 1 : count) - 1;
                int attribute = row == 1 ? 0x4A : row == 2 ? 0x1E : 0x2F;
                for (int c = 1; c <= 80; ++c) {
                    bool in = c >= col && c <= last;
                    EXPECT_EQ(cell_char(row, c), in ? chars[size_t(c - col)] : '.')
                        << count << " from " << col << " at " << row << "," << c;
                    EXPECT_EQ(cell_attr(row, c), in ? attribute : 0x11)
                        << count << " from " << col << " at " << row << "," << c;
                }
            }
        }
    }
}

TEST_F(ScrTest, SaveAndRestoreCopyCellsInVideoLayout) {
    scr_init();
    for (int row = 1; row <= 25; ++row) mark_row(row);
    std::vector<uint8_t> full(4000);
    scr_save(1, 1, 25, 80, full.data());
    EXPECT_EQ(full, screen()) << "a full screen is 4000 bytes exactly as in memory";

    uint8_t block[3 * 4 * 2];
    scr_save(2, 5, 4, 8, block);
    EXPECT_EQ(block[0], 'C');
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(block[8], 'D') << "second row starts after four cells";
    scr_restore(10, 70, 12, 73, block);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(cell_char(10 + r, 70 + c), cell_char(2 + r, 5 + c));
            EXPECT_EQ(cell_attr(10 + r, 70 + c), cell_attr(2 + r, 5 + c));
        }
    EXPECT_EQ(cell_char(10, 69), 'A' + 10);
    EXPECT_EQ(cell_char(10, 74), 'A' + 10);
}

TEST_F(ScrTest, ScrollMovesOverlappingRectanglesEitherWay) {
    scr_init();
    struct Case {
        int top, left, bottom, right, dest_row, dest_col;
    } cases[] = {
        {3, 1, 10, 80, 5, 1},   // down two rows
        {5, 1, 12, 80, 2, 1},   // up three rows
        {4, 10, 6, 40, 4, 13},  // right within the same rows
        {4, 10, 6, 40, 4, 7},   // left within the same rows
        {2, 2, 9, 30, 4, 5},    // down and right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.top << "," << c.left << " -> " << c.dest_row << "," << c.dest_col);
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) scr_put_cell(row, col, col + 32, row);
        std::vector<uint8_t> before = screen();
        scr_scroll(c.top, c.left, c.bottom, c.right, c.dest_row, c.dest_col);
        std::vector<uint8_t> after = screen();
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                int sr = row - c.dest_row + c.top, sc = col - c.dest_col + c.left;
                bool moved = sr >= c.top && sr <= c.bottom && sc >= c.left && sc <= c.right;
                size_t at = size_t((row - 1) * 160 + (col - 1) * 2);
                size_t from = moved ? size_t((sr - 1) * 160 + (sc - 1) * 2) : at;
                ASSERT_EQ(after[at], before[from]) << row << "," << col;
                ASSERT_EQ(after[at + 1], before[from + 1]) << row << "," << col;
            }
    }
}

// The port trace of the CGA: status reads and mode-control writes.
struct CgaTrace {
    std::vector<PcPortAccess> log;
    CgaTrace() { pc_trace_ports(&log); }
    ~CgaTrace() { pc_trace_ports(nullptr); }
};

TEST_F(ScrTest, CgaCellsWaitForTheStartOfAHorizontalRetrace) {
    use_adapter(0);
    scr_init();
    CgaTrace t;
    scr_write(1, 1, "AB");
    scr_put_cell(2, 1, 'C', 0x1F);
    EXPECT_EQ(row_text(1, 1, 2), "AB");
    EXPECT_EQ(cell_attr(1, 1), 7);
    EXPECT_EQ(cell_attr(2, 1), 0x1F);
    // Each cell: reads while bit 0 is set, then reads until it is set again.
    std::vector<std::vector<int>> waits;
    std::vector<int> current;
    bool seen_clear = false;
    for (const PcPortAccess& a : t.log) {
        ASSERT_EQ(a.port, 0x3DA);
        ASSERT_FALSE(a.write);
        int bit = a.value & 1;
        current.push_back(bit);
        if (!bit) seen_clear = true;
        if (bit && seen_clear) {
            waits.push_back(current);
            current.clear();
            seen_clear = false;
        }
    }
    EXPECT_TRUE(current.empty()) << "no reads after the last write";
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[1].front(), 1) << "a wait that begins inside a retrace lets it pass first";
    EXPECT_TRUE(pc_interrupts_enabled());
}

TEST_F(ScrTest, CgaBlocksBlankTheDisplayDuringVerticalRetrace) {
    use_adapter(0);
    scr_init();
    uint8_t buffer[160];
    CgaTrace t;
    scr_fill(1, 1, 1, 80, 'x', 0x1E);
    scr_save(1, 1, 1, 80, buffer);
    scr_restore(2, 1, 2, 80, buffer);
    scr_scroll(1, 1, 2, 80, 3, 1);
    EXPECT_EQ(row_text(4), std::string(80, 'x'));
    // Four times: status reads up to one with bit 3, display off, on again.
    size_t i = 0;
    for (int block = 0; block < 4; ++block) {
        SCOPED_TRACE(block);
        while (i < t.log.size() && t.log[i].port == 0x3DA && !(t.log[i].value & 0x08)) ++i;
        ASSERT_LT(i + 2, t.log.size());
        EXPECT_EQ(t.log[i].port, 0x3DA);
        EXPECT_EQ(t.log[i + 1].port, 0x3D8);
        EXPECT_TRUE(t.log[i + 1].write);
        EXPECT_EQ(t.log[i + 1].value, 0x25);
        EXPECT_EQ(t.log[i + 2].port, 0x3D8);
        EXPECT_EQ(t.log[i + 2].value, pc_bios_byte(0x65));
        i += 3;
    }
    EXPECT_EQ(i, t.log.size());
    EXPECT_EQ(pc_cga_mode_port(), pc_bios_byte(0x65));
}

TEST_F(ScrTest, OtherAdaptersWriteWithoutTouchingPorts) {
    for (int adapter : {1, 2}) {
        use_adapter(adapter);
        scr_init();
        CgaTrace t;
        scr_fill(1, 1, 25, 80, ' ', 7);
        scr_write(1, 1, "hello");
        scr_put_char('x');
        EXPECT_TRUE(t.log.empty()) << adapter;
    }
}

TEST_F(ScrTest, CursorShapeIsKeptFromFirstUse) {
    scr_init();
    pc_cursor_shape(6, 7);
    scr_cursor_off();
    EXPECT_EQ(scr_cursor_visible(), 0);
    EXPECT_EQ(pc_cursor_get().start, 0x20);
    EXPECT_EQ(scr_cursor_start, 6);
    EXPECT_EQ(scr_cursor_end, 7);
    scr_cursor_off();  // a second call must not take the hidden shape as the saved one
    scr_cursor_on();
    EXPECT_EQ(scr_cursor_visible(), 1);
    EXPECT_EQ(pc_cursor_get().start, 6);
    EXPECT_EQ(pc_cursor_get().end, 7);
    scr_set_cursor_shape(0, 7);
    EXPECT_EQ(pc_cursor_get().start, 0);
    scr_cursor_off();
    scr_cursor_on();
    EXPECT_EQ(pc_cursor_get().start, 0) << "the new shape is the saved one";
}

TEST_F(ScrTest, KeysComeAsAsciiOrScanCodePlus256) {
    scr_init();
    EXPECT_EQ(scr_key_peek(), 0);
    host.press(0x4400);  // F10
    host.press(SimHost::ascii_key('a'));
    host.key_at(host.clock_us + 2000000, 0x2000);  // Alt-D, two seconds later
    EXPECT_EQ(scr_key_peek(), 1);
    EXPECT_EQ(scr_key_peek(), 1) << "peeking removes nothing";
    EXPECT_EQ(scr_key_get(), 324);
    EXPECT_EQ(scr_key_get(), 'a');
    EXPECT_EQ(scr_key_get(), 256 + 0x20);
    EXPECT_GE(host.clock_us, 2000000) << "the wait slept on the virtual clock";
}

// Software that reads the timer's count from the BIOS data area sees what
// the tick service reports: ticks since midnight, 18.2 a second.
TEST_F(ScrTest, TheBiosDataAreaHoldsTheTickCount) {
    struct Case {
        int hour, minute, second, hundredths;
        uint32_t ticks;
    } cases[] = {
        {0, 0, 0, 0, 0},          {0, 0, 1, 0, 18},
        {1, 0, 0, 0, 65543},  // past the low word: the high byte counts
        {12, 34, 56, 78, 824694}, {23, 59, 59, 99, 1573039},  // the last tick of the day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second);
        host.set_time_of_day(c.hour, c.minute, c.second, c.hundredths);
        uint32_t count = 0;
        for (int i = 0; i < 4; ++i) count |= uint32_t(pc_bios_byte(uint16_t(0x6C + i))) << (8 * i);
        EXPECT_EQ(count, c.ticks);
        EXPECT_EQ(uint16_t(count), pc_bios_ticks());
    }
    host.clock_us += 10 * 1000000;  // the count moves with the clock
    uint16_t low = uint16_t(pc_bios_byte(0x6C) | pc_bios_byte(0x6D) << 8);
    EXPECT_EQ(low, pc_bios_ticks());
    EXPECT_EQ(pc_bios_byte(0x70), 0) << "past the count: nothing of it";
}

}  // namespace
