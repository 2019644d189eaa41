// The local ANSI terminal: shows on rows 1-23 of the sysop's screen what
// the caller's terminal shows, through the screen library's cursor and
// colour. Rows 24-25 belong to the status bar.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "door/door_output.h"
#include "door/door_status.h"
#include "platform/pc.h"
#include "screen/scr.h"

AnsiParserRecord AnsiParser;

namespace {

constexpr int kLastCol = 80;
constexpr int kBufferLast = int(sizeof AnsiParser.buffer) - 1;  // 256
constexpr int kBlank = 7;
constexpr int kBarAttribute = 0x70;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

// Every position a sequence computes stays inside the window: a wrapped
// (negative) count could otherwise send the cursor off the screen.
void move_to(int row, int col) {
    scr_cursor_move(clamp(row, 1, SCR_CALLER_ROWS), clamp(col, 1, kLastCol));
}

void move_by(int rows, int cols) {
    move_to(scr_cursor_row() + rows, scr_cursor_col() + cols);
}

void clear_window() {
    scr_fill(1, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    scr_cursor_move(1, 1);
}

// Other code may leave the cursor in the status bar; the window then takes
// it back on its last row, and the bar is drawn again.
void guard_status_bar() {
    if (scr_cursor_row() <= SCR_CALLER_ROWS) return;
    scr_scroll(2, 1, SCR_CALLER_ROWS, kLastCol, 1, 1);
    scr_fill(SCR_CALLER_ROWS, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    scr_fill(SCR_STATUS_ROW, 1, PC_ROWS, kLastCol, ' ', kBarAttribute);
    scr_cursor_move(SCR_CALLER_ROWS, 1);
    door_status_line();
}

void ground(int c) {
    switch (c) {
        case 7:
            pc_console_write("\a", 1);
            break;
        case 8:
        case 127:
            scr_put_char(8);
            break;
        case 9:
            do {
                scr_put_char(' ');
            } while (scr_cursor_col() % 8 != 1);
            break;
        case 10:
            scr_put_char(10);
            scr_put_char(13);
            break;
        case 12:
            clear_window();
            break;
        case 27:
            AnsiParser.buffer[0] = 27;
            AnsiParser.count = 1;
            break;
        default:
            scr_put_char(c);
            break;
    }
}

void after_escape(int c) {
    if (c == '[') {
        AnsiParser.buffer[1] = '[';
        AnsiParser.count = 2;
    } else if (c == 27) {
        scr_put_char(27);
    } else {
        scr_put_char(27);
        scr_put_char(c);
        AnsiParser.count = 0;
    }
}

void after_bracket(int c) {
    AnsiParser.count = 0;
    switch (c) {
        case 'A':
            move_by(-1, 0);
            break;
        case 'B':
            move_by(1, 0);
            break;
        case 'C':
            move_by(0, 1);
            break;
        case 'D':
            move_by(0, -1);
            break;
        case 'H':
        case 'F':
            scr_cursor_move(1, 1);
            break;
        case 'K':
            scr_fill(scr_cursor_row(), scr_cursor_col(), scr_cursor_row(), kLastCol, ' ', kBlank);
            break;
        case 's':
            AnsiParser.saved_row = int16_t(scr_cursor_row());
            AnsiParser.saved_col = int16_t(scr_cursor_col());
            break;
        case 'u':
            move_to(AnsiParser.saved_row, AnsiParser.saved_col);
            break;
        default:
            if (is_digit(c)) {
                AnsiParser.buffer[2] = char(c);
                AnsiParser.count = 3;
            }
            break;
    }
}

void select_graphic_rendition() {
    int16_t v;
    int at = 2;
    for (;;) {
        at = ansi_parse_number(at, &v);
        int attribute = ansi_apply_sgr(scr_fg + 16 * scr_bg, v);
        scr_bg = int16_t(attribute >> 4);
        scr_fg = int16_t(attribute & 0x0F);
        if (AnsiParser.buffer[at] != ';') return;
        ++at;
    }
}

void carry_out(int final_char) {
    int16_t v;
    int at = ansi_parse_number(2, &v);
    switch (final_char) {
        case 'A':
            move_by(-v, 0);
            break;
        case 'B':
            move_by(v, 0);
            break;
        case 'C':
            move_by(0, v);
            break;
        case 'D':
            move_by(0, -v);
            break;
        case 'H':
        case 'F':
            if (AnsiParser.buffer[at] != ';') {
                move_to(v, 1);
            } else if (is_digit(AnsiParser.buffer[at + 1])) {
                int16_t w;
                ansi_parse_number(at + 1, &w);
                move_to(v, w);
            }
            break;
        case 'J':
            if (v == 2) clear_window();
            break;
        case 'm':
            select_graphic_rendition();
            break;
        case 'n':
            if (v == 6) move_to(AnsiParser.saved_row, AnsiParser.saved_col);
            break;
        default:
            break;
    }
}

void collecting(int c) {
    if (is_digit(c) || c == ';') {
        AnsiParser.buffer[AnsiParser.count++] = char(c);
        if (AnsiParser.count > kBufferLast) AnsiParser.count = 0;
        return;
    }
    AnsiParser.buffer[AnsiParser.count] = char(c);
    AnsiParser.count = 0;
    carry_out(c);
}

}  // namespace

void ansi_reset() {
    memset(&AnsiParser, 0, sizeof AnsiParser);
    AnsiParser.saved_row = 1;
    AnsiParser.saved_col = 1;
}

namespace {
struct ParserInitialiser {
    ParserInitialiser() { ansi_reset(); }
} g_initialiser;
}  // namespace

int ansi_parse_number(int position, int16_t* value) {
    uint16_t v = 0;
    while (position <= kBufferLast && is_digit(AnsiParser.buffer[position])) {
        v = uint16_t(v * 10 + (AnsiParser.buffer[position] - '0'));
        ++position;
    }
    *value = int16_t(v);
    return position;
}

int ansi_apply_sgr(int attribute, int parameter) {
    if (parameter == 0) return 7;
    if (parameter == 1) return attribute | 0x08;
    if (parameter == 5) return attribute | 0x80;
    if (parameter >= 30 && parameter <= 37)
        return (attribute & 0xF8) | PC_ANSI_COLOUR[parameter - 30];
    if (parameter >= 40 && parameter <= 47)
        return (attribute & 0x8F) | PC_ANSI_COLOUR[parameter - 40] << 4;
    return attribute;
}

void ansi_local_put(int c) {
    c &= 0xFF;
    guard_status_bar();
    switch (AnsiParser.count) {
        case 0:
            ground(c);
            break;
        case 1:
            after_escape(c);
            break;
        case 2:
            after_bracket(c);
            break;
        default:
            collecting(c);
            break;
    }
}

namespace {

// Bytes the window shows as glyphs when no sequence is open: all but BEL,
// BS, TAB, LF, FF, CR, ESC and DEL.
struct GlyphTable {
    bool glyph[256];
    GlyphTable() {
        for (bool& g : glyph) g = true;
        for (int c : {7, 8, 9, 10, 12, 13, 27, 127}) glyph[c] = false;
    }
} const kGlyphs;

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The end of the run of glyphs from p, sixteen bytes at a time: a byte
// below a space or a DEL may end it, and is looked up.
const uint8_t* glyphs_end(const uint8_t* p, const uint8_t* end) {
    while (end - p >= 16) {
        Bytes16 c;
        memcpy(&c, p, 16);
        auto odd = (c < 32) | (c == 127);
        uint64_t halves[2];
        memcpy(halves, &odd, 16);
        if (!(halves[0] | halves[1])) {
            p += 16;
            continue;
        }
        // Each odd byte's lane is all ones: the first one's place.
        p += halves[0] ? std::countr_zero(halves[0]) / 8 : 8 + std::countr_zero(halves[1]) / 8;
        if (!kGlyphs.glyph[*p]) return p;
        ++p;
    }
    while (p < end && kGlyphs.glyph[*p]) ++p;
    return p;
}

// Plain text: glyphs, and the CR and LF of its lines.
bool is_plain(uint8_t c) {
    return kGlyphs.glyph[c] || c == 10 || c == 13;
}

// Plain text from p, with no sequence open and the screen written at any
// time: it ends as byte by byte teletype output would leave it, but the
// window scrolls once however many lines go past. Where each run of glyphs
// lands is worked out first, counting rows on past the window's last; the
// window then scrolls by the rows it went past, and only the runs still on
// it are stored. Returns where the plain text ended, or as far as the runs
// it has room to note went.
const uint8_t* put_plain(const uint8_t* p, const uint8_t* end) {
    struct Run {
        const uint8_t* chars;
        int row, col, count;
    };
    constexpr int kRuns = 64;
    Run runs[kRuns];
    int n = 0;
    guard_status_bar();
    PcCursor cursor = pc_cursor_get();
    int row = cursor.row0 + 1, col = cursor.col0 + 1;
    while (p < end && n < kRuns && is_plain(*p)) {
        if (*p == 10) {
            // A new line: down a row, back to its start.
            ++row;
            col = 1;
            ++p;
        } else if (*p == 13) {
            col = 1;
            ++p;
        } else {
            // Up to the row's end; the last column wraps to the next row.
            const uint8_t* stop = glyphs_end(p, end);
            int count = int(std::min<ptrdiff_t>(stop - p, kLastCol + 1 - col));
            runs[n++] = {p, row, col, count};
            p += count;
            col += count;
            if (col > kLastCol) {
                col = 1;
                ++row;
            }
        }
    }
    int scrolled = std::max(0, row - SCR_CALLER_ROWS);
    if (scrolled > 0) {
        int gone = std::min(scrolled, SCR_CALLER_ROWS);
        if (gone < SCR_CALLER_ROWS) scr_scroll(1 + gone, 1, SCR_CALLER_ROWS, kLastCol, 1, 1);
        // As the teletype's own scroll blanks each new row.
        scr_fill(SCR_CALLER_ROWS - gone + 1, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    }
    int attribute = (scr_bg << 4) | scr_fg;
    for (int i = 0; i < n; ++i) {
        int on = runs[i].row - scrolled;
        if (on >= 1) scr_put_cells(on, runs[i].col, runs[i].chars, runs[i].count, attribute);
    }
    scr_cursor_move(row - scrolled, col);
    return p;
}

}  // namespace

void ansi_local_write(const char* text, size_t length) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + length;
    while (p < end) {
        if (AnsiParser.count == 0 && scr_no_snow && is_plain(*p)) {
            p = put_plain(p, end);
            continue;
        }
        if (AnsiParser.count != 0 || !kGlyphs.glyph[*p]) {
            ansi_local_put(*p++);
            continue;
        }
        // A run of glyphs: the bar is guarded once, and from the window's
        // rows teletype output never leaves them.
        const uint8_t* run = p;
        p = glyphs_end(p, end);
        guard_status_bar();
        scr_put_text(run, size_t(p - run));
    }
}
