// The local screen library: text-mode video memory, the cursor and the BIOS
// keyboard; boxes and pop-up windows. Rows and columns count from 1.
#pragma once

#include <cstddef>
#include <cstdint>

// The local screen's layout: rows 1 to SCR_CALLER_ROWS mirror the caller's
// screen; the status bar holds the rows from SCR_STATUS_ROW to the last
// (PC_ROWS) and never scrolls.
constexpr int SCR_CALLER_ROWS = 23;
constexpr int SCR_STATUS_ROW = 24;

extern int16_t scr_no_snow;
extern int16_t scr_video_seg;
extern int16_t scr_page_offset;
extern int16_t scr_cursor_start, scr_cursor_end;
extern int16_t scr_fg, scr_bg;

void scr_init();
void scr_fill(int top, int left, int bottom, int right, int ch, int attribute);
void scr_put_cell(int row, int col, int ch, int attribute);
// A run of cells along one row, as scr_put_cell puts each.
void scr_put_cells(int row, int col, const uint8_t* chars, int count, int attribute);
// Runs of cells, each as scr_put_cells puts it, in order.
struct ScrRun {
    const uint8_t* chars;
    int row, col, count;
    int attribute;
};
void scr_put_runs(const ScrRun* runs, int n);
void scr_save(int top, int left, int bottom, int right, uint8_t* buffer);
void scr_restore(int top, int left, int bottom, int right, const uint8_t* buffer);
void scr_scroll(int top, int left, int bottom, int right, int dest_row, int dest_col);
void scr_write(int row, int col, const char* s);
int scr_put_char(int ch);
// Teletype output of characters that are all shown as glyphs (none of BS,
// LF and CR), as scr_put_char puts each: one cursor read, one move.
void scr_put_text(const uint8_t* chars, size_t count);
void scr_cursor_move(int row, int col);
int scr_cursor_row();
int scr_cursor_col();
void scr_cursor_off();
void scr_cursor_on();
void scr_set_cursor_shape(int start, int end);
void scr_center(int row, int col, const char* s);
int scr_is_color();
int scr_key_peek();
int scr_key_get();

// Pop-up windows.
struct ScrWindow {
    int16_t top, left, bottom, right;
    int16_t attribute;
    int16_t style;
    uint8_t* save_buffer;
    int16_t cursor_row, cursor_col;
    int16_t cursor_visible;
};
// The style is read only when the attribute is nonzero.
ScrWindow* scr_window_open(int top, int left, int bottom, int right, int attribute, ...);
ScrWindow* scr_window_close(ScrWindow* window);
void scr_window_draw(int top, int left, int bottom, int right, int attribute, int style);
void scr_draw_box(int top, int left, int bottom, int right, int style, int attribute);
int scr_cursor_visible();
// Where windows take their memory (a test can make it fail); it returns
// memory that std::free releases, or null.
extern void* (*scr_window_alloc)(size_t size);

// Back to the library's power-on state (the simulated PC runs the door more
// than once in one process).
void scr_reset();
