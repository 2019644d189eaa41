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

// The cursor as the emulator keeps it while it works: read from the BIOS
// once when a call begins and stored back once when it ends (and before
// anything else may look at it).
struct Cursor {
    int row, col;
};

Cursor cursor_now() {
    PcCursor c = pc_cursor_get();
    return {c.row0 + 1, c.col0 + 1};
}

void store(const Cursor& at) {
    scr_cursor_move(at.row, at.col);
}

// Every position a sequence computes stays inside the window: a wrapped
// (negative) count could otherwise send the cursor off the screen.
void move_to(Cursor* at, int row, int col) {
    *at = {clamp(row, 1, SCR_CALLER_ROWS), clamp(col, 1, kLastCol)};
}

void move_by(Cursor* at, int rows, int cols) {
    move_to(at, at->row + rows, at->col + cols);
}

void clear_window(Cursor* at) {
    scr_fill(1, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    *at = {1, 1};
}

// Other code may leave the cursor in the status bar; the window then takes
// it back on its last row, and the bar is drawn again. Returns the cursor.
Cursor guard_status_bar() {
    Cursor at = cursor_now();
    if (at.row <= SCR_CALLER_ROWS) return at;
    scr_scroll(2, 1, SCR_CALLER_ROWS, kLastCol, 1, 1);
    scr_fill(SCR_CALLER_ROWS, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    scr_fill(SCR_STATUS_ROW, 1, PC_ROWS, kLastCol, ' ', kBarAttribute);
    scr_cursor_move(SCR_CALLER_ROWS, 1);
    door_status_line();
    return cursor_now();
}

// Teletype output at the cursor, as scr_put_char does it: the window
// scrolls under its last row.
void line_feed(Cursor* at) {
    if (at->row == SCR_CALLER_ROWS) {
        scr_scroll(2, 1, SCR_CALLER_ROWS, kLastCol, 1, 1);
        scr_fill(SCR_CALLER_ROWS, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
    } else if (at->row < PC_ROWS) {
        ++at->row;
    }
}

void put_char(Cursor* at, int ch) {
    switch (ch) {
        case 8:
            if (at->col != 1)
                --at->col;
            else if (at->row != 1)
                *at = {at->row - 1, kLastCol};
            break;
        case 10:
            line_feed(at);
            break;
        case 13:
            at->col = 1;
            break;
        default:
            scr_put_cell(at->row, at->col, ch, (scr_bg << 4) | scr_fg);
            if (at->col == kLastCol) {
                at->col = 1;
                line_feed(at);
            } else {
                ++at->col;
            }
            break;
    }
}

void ground(Cursor* at, int c) {
    switch (c) {
        case 7:
            store(*at);
            pc_console_write("\a", 1);
            break;
        case 8:
        case 127:
            put_char(at, 8);
            break;
        case 9:
            do {
                put_char(at, ' ');
            } while (at->col % 8 != 1);
            break;
        case 10:
            put_char(at, 10);
            put_char(at, 13);
            break;
        case 12:
            clear_window(at);
            break;
        case 27:
            AnsiParser.buffer[0] = 27;
            AnsiParser.count = 1;
            break;
        default:
            put_char(at, c);
            break;
    }
}

void after_escape(Cursor* at, int c) {
    if (c == '[') {
        AnsiParser.buffer[1] = '[';
        AnsiParser.count = 2;
    } else if (c == 27) {
        put_char(at, 27);
    } else {
        put_char(at, 27);
        put_char(at, c);
        AnsiParser.count = 0;
    }
}

void after_bracket(Cursor* at, int c) {
    AnsiParser.count = 0;
    switch (c) {
        case 'A':
            move_by(at, -1, 0);
            break;
        case 'B':
            move_by(at, 1, 0);
            break;
        case 'C':
            move_by(at, 0, 1);
            break;
        case 'D':
            move_by(at, 0, -1);
            break;
        case 'H':
        case 'F':
            *at = {1, 1};
            break;
        case 'K':
            scr_fill(at->row, at->col, at->row, kLastCol, ' ', kBlank);
            break;
        case 's':
            AnsiParser.saved_row = int16_t(at->row);
            AnsiParser.saved_col = int16_t(at->col);
            break;
        case 'u':
            move_to(at, AnsiParser.saved_row, AnsiParser.saved_col);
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

// The sequence in the buffer, its final character at its end.
void carry_out(Cursor* cursor, int final_char) {
    int16_t v;
    int at = ansi_parse_number(2, &v);
    switch (final_char) {
        case 'A':
            move_by(cursor, -v, 0);
            break;
        case 'B':
            move_by(cursor, v, 0);
            break;
        case 'C':
            move_by(cursor, 0, v);
            break;
        case 'D':
            move_by(cursor, 0, -v);
            break;
        case 'H':
        case 'F':
            if (AnsiParser.buffer[at] != ';') {
                move_to(cursor, v, 1);
            } else if (is_digit(AnsiParser.buffer[at + 1])) {
                int16_t w;
                ansi_parse_number(at + 1, &w);
                move_to(cursor, v, w);
            }
            break;
        case 'J':
            if (v == 2) clear_window(cursor);
            break;
        case 'm':
            select_graphic_rendition();
            break;
        case 'n':
            if (v == 6) move_to(cursor, AnsiParser.saved_row, AnsiParser.saved_col);
            break;
        default:
            break;
    }
}

void collecting(Cursor* at, int c) {
    if (is_digit(c) || c == ';') {
        AnsiParser.buffer[AnsiParser.count++] = char(c);
        if (AnsiParser.count > kBufferLast) AnsiParser.count = 0;
        return;
    }
    AnsiParser.buffer[AnsiParser.count] = char(c);
    AnsiParser.count = 0;
    carry_out(at, c);
}

// One byte, in whatever state the parser is.
void step(Cursor* at, int c) {
    switch (AnsiParser.count) {
        case 0:
            ground(at, c);
            break;
        case 1:
            after_escape(at, c);
            break;
        case 2:
            after_bracket(at, c);
            break;
        default:
            collecting(at, c);
            break;
    }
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
    Cursor at = guard_status_bar();
    step(&at, c & 0xFF);
    store(at);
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
const uint8_t* put_plain(Cursor* at, const uint8_t* p, const uint8_t* end) {
    struct Run {
        const uint8_t* chars;
        int row, col, count;
    };
    constexpr int kRuns = 64;
    Run runs[kRuns];
    int n = 0;
    int row = at->row, col = at->col;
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
    *at = {row - scrolled, col};
    return p;
}

// A whole CSI sequence from p (an ESC) when the block holds all of it and
// the parser's buffer would: it is parsed at once, and the buffer left as
// the bytes one by one leave it. Colours and cursor positions are carried
// out from the values read on the way; other sequences from the buffer.
// Returns the byte after it, or null.
const uint8_t* put_sequence(Cursor* at, const uint8_t* p, const uint8_t* end) {
    if (end - p < 3 || p[1] != '[') return nullptr;
    AnsiParser.buffer[0] = 27;
    AnsiParser.buffer[1] = '[';
    if (!is_digit(p[2])) {
        after_bracket(at, p[2]);
        return p + 3;
    }
    // The parameters, as many as the buffer keeps before it gives up on
    // the sequence (the last place is the final character's).
    constexpr int kFields = 16;
    uint16_t field[kFields];
    int fields = 0;
    uint16_t v = 0;
    const uint8_t* params = p + 2;
    const uint8_t* second = nullptr;  // after the first ';'
    const uint8_t* q = params;
    const uint8_t* limit = params + std::min<ptrdiff_t>(end - params, kBufferLast - 2);
    char* out = AnsiParser.buffer + 2;
    for (; q < limit; ++q) {
        uint8_t c = *q;
        if (is_digit(c)) {
            v = uint16_t(v * 10 + (c - '0'));
        } else if (c == ';') {
            if (fields < kFields) field[fields] = v;
            if (++fields == 1) second = q + 1;
            v = 0;
        } else {
            break;
        }
        *out++ = char(c);
    }
    if (q == end || q == params + (kBufferLast - 2)) return nullptr;
    if (fields < kFields) field[fields] = v;
    ++fields;
    int final_char = *q;
    *out = char(final_char);
    AnsiParser.count = 0;
    if (final_char == 'm' && fields <= kFields) {
        int attribute = scr_fg + 16 * scr_bg;
        for (int i = 0; i < fields; ++i) attribute = ansi_apply_sgr(attribute, int16_t(field[i]));
        scr_bg = int16_t(attribute >> 4);
        scr_fg = int16_t(attribute & 0x0F);
    } else if (final_char == 'H' || final_char == 'F') {
        // Both values as the buffer's numbers read them; a second left
        // empty moves nowhere.
        if (fields == 1)
            move_to(at, int16_t(field[0]), 1);
        else if (is_digit(*second))
            move_to(at, int16_t(field[0]), int16_t(field[1]));
    } else {
        carry_out(at, final_char);
    }
    return q + 1;
}

}  // namespace

void ansi_local_write(const char* text, size_t length) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + length;
    if (p == end) return;
    if (!scr_no_snow) {
        // A CGA's every write waits for the retrace: runs of glyphs go as
        // teletype output, the rest byte by byte.
        while (p < end) {
            if (AnsiParser.count != 0 || !kGlyphs.glyph[*p]) {
                ansi_local_put(*p++);
                continue;
            }
            const uint8_t* run = p;
            p = glyphs_end(p, end);
            guard_status_bar();
            scr_put_text(run, size_t(p - run));
        }
        return;
    }
    // From the window's rows nothing here leaves them: the bar is guarded
    // once.
    Cursor at = guard_status_bar();
    while (p < end) {
        if (AnsiParser.count == 0) {
            if (kGlyphs.glyph[*p]) {
                // A glyph on its own (as between cursor moves) as teletype
                // output; a run of glyphs between sequences that ends
                // inside its row as it is.
                if (p + 1 == end || !is_plain(p[1])) {
                    put_char(&at, *p++);
                    continue;
                }
                const uint8_t* stop = glyphs_end(p + 1, end);
                int count = int(stop - p);
                if (at.col + count <= kLastCol && (stop == end || !is_plain(*stop))) {
                    scr_put_cells(at.row, at.col, p, count, (scr_bg << 4) | scr_fg);
                    at.col += count;
                    p = stop;
                    continue;
                }
            }
            // Plain text that goes on past them as a block.
            if (is_plain(*p)) {
                p = put_plain(&at, p, end);
                continue;
            }
            if (*p == 27) {
                if (const uint8_t* next = put_sequence(&at, p, end)) {
                    p = next;
                    continue;
                }
            }
        }
        step(&at, *p++);
    }
    store(at);
}
