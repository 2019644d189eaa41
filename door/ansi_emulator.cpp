// The local ANSI terminal: shows on rows 1-23 of the sysop's screen what
// the caller's terminal shows, through the screen library's cursor and
// colour. Rows 24-25 belong to the status bar.
#include <algorithm>
#include <array>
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

// What each colour parameter keeps of the attribute and what it sets:
// normal, bold, blink, the foregrounds and the backgrounds. Parameters
// past these change nothing, as the last rule.
struct SgrRule {
    int keep, set;
};
constexpr std::array<SgrRule, 49> sgr_rules() {
    std::array<SgrRule, 49> rules{};
    for (SgrRule& r : rules) r = {~0, 0};
    rules[0] = {0, 7};
    rules[1] = {~0, 0x08};
    rules[5] = {~0, 0x80};
    for (int i = 0; i < 8; ++i) {
        rules[size_t(30 + i)] = {0xF8, PC_ANSI_COLOUR[i]};
        rules[size_t(40 + i)] = {0x8F, PC_ANSI_COLOUR[i] << 4};
    }
    return rules;
}
constexpr std::array<SgrRule, 49> kSgrRules = sgr_rules();

int apply_rule(int attribute, unsigned parameter) {
    const SgrRule& rule = kSgrRules[std::min<size_t>(parameter, kSgrRules.size() - 1)];
    return (attribute & rule.keep) | rule.set;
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
    return apply_rule(attribute, unsigned(parameter));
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

// A colour or a cursor position (ESC [, digits and semicolons, then m, H
// or F) of a few parameters, whole in the block.
constexpr int kShortParameters = 32;
constexpr int kFields = 16;
struct Sequence {
    const uint8_t* next;  // after its final character
    int final_char;
    int fields;
    uint16_t field[kFields];   // as the buffer's numbers read them
    const uint8_t* second_at;  // after the first ';'
};

// The sequence from p (an ESC) in one pass; false leaves it to the rest.
bool read_sequence(const uint8_t* p, const uint8_t* end, Sequence* s) {
    if (end - p < 4 || p[1] != '[' || !is_digit(p[2])) return false;
    const uint8_t* q = p + 2;
    const uint8_t* limit = q + std::min<ptrdiff_t>(end - q, kShortParameters);
    uint16_t v = 0;
    int fields = 0;
    for (;; ++q) {
        if (q == limit) return false;
        unsigned digit = unsigned(*q) - '0';
        if (digit < 10) {
            v = uint16_t(v * 10 + digit);
            continue;
        }
        if (*q != ';') break;
        if (fields == kFields - 1) return false;
        if (fields == 0) s->second_at = q + 1;
        s->field[fields++] = v;
        v = 0;
    }
    if (*q != 'm' && *q != 'H' && *q != 'F') return false;
    s->field[fields++] = v;
    s->fields = fields;
    s->final_char = *q;
    s->next = q + 1;
    return true;
}

// A sequence's n bytes into the parser's buffer, the bytes past them left
// as they are: up to sixteen as one merge of the block's bytes and the
// buffer's, where the block holds sixteen from the sequence.
void copy_sequence(char* to, const uint8_t* from, const uint8_t* end, int n) {
    if (n > 16 || end - from < 16) {
        memcpy(to, from, size_t(n));
        return;
    }
    Bytes16 bytes, kept;
    memcpy(&bytes, from, 16);
    memcpy(&kept, to, 16);
    const Bytes16 place = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes16 taken = Bytes16(place < uint8_t(n));
    Bytes16 merged = (bytes & taken) | (kept & ~taken);
    memcpy(to, &merged, 16);
}

// Plain text, colours and cursor positions from p, with no sequence open
// and the screen written at any time: it ends as byte by byte output would
// leave it, but the window scrolls once however many lines go past. Where
// each run of glyphs lands is worked out first, counting rows on past the
// window's last (a cursor position counts from the window's top as it is
// by then); the window then scrolls by the rows it went past, and only
// the runs still on it are stored. Returns where it ended: at a byte it
// leaves to the byte by byte path, or as far as the runs it has room to
// note went.
const uint8_t* put_block(Cursor* at, const uint8_t* p, const uint8_t* end) {
    constexpr int kRuns = 256;
    ScrRun runs[kRuns];
    int n = 0;
    int row = at->row, col = at->col;
    int scrolled = 0;
    int attribute = (scr_bg << 4) | scr_fg;
    Sequence seq;
    while (p < end && n < kRuns) {
        uint8_t c = *p;
        if (kGlyphs.glyph[c]) {
            // Up to the row's end; the last column wraps to the next row.
            const uint8_t* stop =
                p + 1 < end && kGlyphs.glyph[p[1]] ? glyphs_end(p + 2, end) : p + 1;
            int count = int(std::min<ptrdiff_t>(stop - p, kLastCol + 1 - col));
            runs[n++] = {p, row, col, count, attribute};
            p += count;
            col += count;
            if (col > kLastCol) {
                col = 1;
                ++row;
                scrolled = std::max(scrolled, row - SCR_CALLER_ROWS);
            }
        } else if (c == 10) {
            // A new line: down a row, back to its start.
            ++row;
            col = 1;
            ++p;
            scrolled = std::max(scrolled, row - SCR_CALLER_ROWS);
        } else if (c == 13) {
            col = 1;
            ++p;
        } else if (c == 27 && read_sequence(p, end, &seq)) {
            // The buffer as the bytes one by one leave it.
            copy_sequence(AnsiParser.buffer, p, end, int(seq.next - p));
            p = seq.next;
            if (seq.final_char == 'm') {
                for (int i = 0; i < seq.fields; ++i)
                    attribute = apply_rule(attribute, seq.field[i]);
            } else if (seq.fields == 1) {
                row = scrolled + clamp(int16_t(seq.field[0]), 1, SCR_CALLER_ROWS);
                col = 1;
            } else if (is_digit(*seq.second_at)) {
                // A second left empty moves nowhere.
                row = scrolled + clamp(int16_t(seq.field[0]), 1, SCR_CALLER_ROWS);
                col = clamp(int16_t(seq.field[1]), 1, kLastCol);
            }
        } else {
            break;
        }
    }
    if (scrolled > 0) {
        int gone = std::min(scrolled, SCR_CALLER_ROWS);
        if (gone < SCR_CALLER_ROWS) scr_scroll(1 + gone, 1, SCR_CALLER_ROWS, kLastCol, 1, 1);
        // As the teletype's own scroll blanks each new row.
        scr_fill(SCR_CALLER_ROWS - gone + 1, 1, SCR_CALLER_ROWS, kLastCol, ' ', kBlank);
        int shown = 0;
        for (int i = 0; i < n; ++i) {
            runs[i].row -= scrolled;
            if (runs[i].row >= 1) runs[shown++] = runs[i];
        }
        n = shown;
    }
    scr_put_runs(runs, n);
    scr_bg = int16_t(attribute >> 4);
    scr_fg = int16_t(attribute & 0x0F);
    *at = {row - scrolled, col};
    return p;
}

// A whole CSI sequence from p (an ESC) when the block holds all of it and
// the parser's buffer would: the buffer is left as the bytes one by one
// leave it, and the sequence carried out from it. Returns the byte after
// it, or null.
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
    const uint8_t* params = p + 2;
    const uint8_t* limit = params + std::min<ptrdiff_t>(end - params, kBufferLast - 2);
    const uint8_t* q = params;
    while (q < limit && (is_digit(*q) || *q == ';')) ++q;
    if (q == end || q == params + (kBufferLast - 2)) return nullptr;
    memcpy(AnsiParser.buffer, p, size_t(q + 1 - p));
    AnsiParser.count = 0;
    carry_out(at, *q);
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
            const uint8_t* next = put_block(&at, p, end);
            if (next == p && *p == 27) next = put_sequence(&at, p, end);
            if (next && next != p) {
                p = next;
                continue;
            }
        }
        step(&at, *p++);
    }
    store(at);
}
