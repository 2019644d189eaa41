// Draws the PC's 80x25 text screen on an ANSI/xterm-like terminal. A redraw
// is a pure function of what the terminal shows now (as far as we know) and
// the frame wanted next: it returns the bytes to write and what the terminal
// will show after them. Only cells that look different are drawn, with the
// cheapest cursor moves and only the colour changes needed.
//
// Colours are always set explicitly (the PC's grey on black is SGR 37;40, not
// the terminal's default colours), so the screen looks the same whatever the
// terminal's theme. Bright foregrounds are SGR 90-97, blink is SGR 5.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/pc_facts.h"

constexpr int TERM_CELLS = PC_ROWS * PC_COLS;

// One frame of the PC screen as the console is given it.
struct TermFrame {
    uint8_t cells[TERM_CELLS * 2] = {};  // character, attribute
    int cursor_row0 = 0, cursor_col0 = 0;
    bool cursor_visible = true;
};

// What the host terminal shows, as the renderer tracks it.
struct TermScreen {
    int rows = PC_ROWS, cols = PC_COLS;  // size of the terminal
    // The terminal erases (ED, EL, ECH) in the current background colour
    // ("bce"). Without it blanks are written out as spaces.
    bool erase_fills_bg = true;
    bool known = false;  // false: the next render redraws everything
    // Look of each cell of the PC screen as the terminal shows it
    // (see term_cell_look), or TERM_LOOK_UNKNOWN.
    uint16_t shown[TERM_CELLS];
    int row = -1, col = -1;  // cursor; -1 unknown (col also while a wrap is pending)
    int attr = -1;           // PC attribute the terminal's SGR equals; -1 unknown
    int cursor_shown = -1;   // -1 unknown, 0 hidden, 1 shown
};

constexpr uint16_t TERM_LOOK_UNKNOWN = 0xFFFF;

// How a cell looks: its glyph and the parts of the attribute that show.
// A blank (20h, 00h, FFh) shows only its background.
uint16_t term_cell_look(uint8_t ch, uint8_t attr);

// A terminal of the size whose contents are unknown.
void term_screen_init(TermScreen* screen, int rows, int cols, bool erase_fills_bg);
// Forgets what the terminal shows: the next render is a full redraw.
void term_invalidate(TermScreen* screen);

// A set of the screen's rows, bit r for row r (0-based).
using TermRows = uint32_t;
constexpr TermRows TERM_ALL_ROWS = (TermRows(1) << PC_ROWS) - 1;

// The rows in which two frames' cells differ.
TermRows term_changed_rows(const uint8_t* a, const uint8_t* b);

// Appends to *out the bytes that turn the terminal's picture into the frame,
// and updates *screen to what it shows after them. Only the rows in `rows`
// are compared: the others are taken to show the frame already (they are
// the same as in the frame last rendered). A terminal whose picture is not
// known is drawn whole. A terminal smaller than 80x25 shows the top-left
// part that fits and, on the row below it, a one-line notice asking for a
// larger terminal.
void term_render(TermScreen* screen, const TermFrame& next, std::string* out,
                 TermRows rows = TERM_ALL_ROWS);

// The part of the PC screen the terminal shows.
int term_visible_rows(const TermScreen& screen);
int term_visible_cols(const TermScreen& screen);
// The notice of a terminal too small for the screen (empty when it fits).
std::string term_small_notice(const TermScreen& screen);
