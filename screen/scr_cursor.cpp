// The hardware cursor through the BIOS, and teletype output at it.
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

constexpr uint8_t kHiddenShape = 0x20;  // start line bit 5: no cursor

// The shape is taken from the BIOS once, before the first change.
void keep_shape() {
    if (scr_cursor_start != -1 || scr_cursor_end != -1) return;
    PcCursor c = pc_cursor_get();
    scr_cursor_start = c.start;
    scr_cursor_end = c.end;
}

// The row a line feed from this row leads to; the window scrolls under its
// last row.
int line_feed_row(int row) {
    if (row == SCR_CALLER_ROWS) {
        scr_scroll(2, 1, SCR_CALLER_ROWS, 80, 1, 1);
        scr_fill(SCR_CALLER_ROWS, 1, SCR_CALLER_ROWS, 80, ' ', 7);
        return row;
    }
    // Below the window the cursor still never leaves the screen.
    return row < PC_ROWS ? row + 1 : row;
}

void line_feed(int row, int col) {
    int next = line_feed_row(row);
    if (next != row) scr_cursor_move(next, col);
}

}  // namespace

void scr_cursor_move(int row, int col) {
    pc_cursor_set(row - 1, col - 1);
}
int scr_cursor_row() {
    return pc_cursor_get().row0 + 1;
}
int scr_cursor_col() {
    return pc_cursor_get().col0 + 1;
}

void scr_cursor_off() {
    keep_shape();
    pc_cursor_shape(kHiddenShape, 0);
}

void scr_cursor_on() {
    keep_shape();
    pc_cursor_shape(uint8_t(scr_cursor_start), uint8_t(scr_cursor_end));
}

void scr_set_cursor_shape(int start, int end) {
    scr_cursor_start = int16_t(start);
    scr_cursor_end = int16_t(end);
    scr_cursor_on();
}

int scr_cursor_visible() {
    return pc_cursor_get().start < kHiddenShape ? 1 : 0;
}

int scr_put_char(int ch) {
    PcCursor c = pc_cursor_get();
    int row = c.row0 + 1, col = c.col0 + 1;
    switch (ch) {
        case 8:
            if (col != 1)
                scr_cursor_move(row, col - 1);
            else if (row != 1)
                scr_cursor_move(row - 1, 80);
            break;
        case 10:
            line_feed(row, col);
            break;
        case 13:
            scr_cursor_move(row, 1);
            break;
        default:
            scr_put_cell(row, col, ch, (scr_bg << 4) | scr_fg);
            if (col == 80) {
                scr_cursor_move(row, 1);
                line_feed(row, 1);
            } else {
                scr_cursor_move(row, col + 1);
            }
            break;
    }
    return ch;
}

void scr_put_text(const uint8_t* chars, size_t count) {
    if (count == 0) return;
    PcCursor c = pc_cursor_get();
    int row = c.row0 + 1, col = c.col0 + 1;
    int attribute = (scr_bg << 4) | scr_fg;
    while (count > 0) {
        size_t room = size_t(81 - col);
        int n = int(count < room ? count : room);
        scr_put_cells(row, col, chars, n, attribute);
        chars += n;
        count -= size_t(n);
        col += n;
        if (col > 80) {
            col = 1;
            row = line_feed_row(row);
        }
    }
    scr_cursor_move(row, col);
}
