#include "platform/base/term_render.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/base/cp437.h"
#include "platform/base/pc_facts.h"

namespace {

// The attribute the screen is cleared with on a full redraw.
constexpr int kClearAttr = 0x07;
constexpr int kNoticeAttr = 0x70;
// Unchanged cells between two changes are written over again rather than
// skipped when that is cheaper; gaps longer than this are always skipped.
constexpr int kMaxRewriteGap = 8;

bool is_blank(uint8_t ch) {
    return ch == 0x20 || ch == 0x00 || ch == 0xFF;
}

// term_cell_look, inline where the renderer compares cells.
inline uint16_t look_of(uint8_t ch, uint8_t attr) {
    if (is_blank(ch)) return uint16_t(0x20 << 8 | (attr & 0x70));
    return uint16_t(ch << 8 | attr);
}

void append_num(std::string* out, int n) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out->append(buf, r.ptr);
}

// CSI with one optional count (left out when it is 1, the default).
void append_csi_count(std::string* out, int n, char final) {
    out->append("\x1b[");
    if (n != 1) append_num(out, n);
    out->push_back(final);
}

int sgr_fg(int attr) {
    return ((attr & 0x08) ? 90 : 30) + PC_ANSI_COLOUR[attr & 7];
}
int sgr_bg(int attr) {
    return 40 + PC_ANSI_COLOUR[attr >> 4 & 7];
}

// SGR that turns attribute `from` (-1: unknown) into `to`.
void append_sgr(std::string* out, int from, int to) {
    if (from == to) return;
    out->append("\x1b[");
    bool first = true;
    auto param = [&](int v) {
        if (!first) out->push_back(';');
        first = false;
        append_num(out, v);
    };
    if (from < 0) {
        param(0);
        if (to & 0x80) param(5);
        param(sgr_fg(to));
        param(sgr_bg(to));
    } else {
        if ((from ^ to) & 0x80) param((to & 0x80) ? 5 : 25);
        if ((from ^ to) & 0x0F) param(sgr_fg(to));
        if ((from ^ to) & 0x70) param(sgr_bg(to));
    }
    out->push_back('m');
}

// The attribute to draw a cell with, given the current one: a blank needs
// only its background, so the foreground and blink stay as they are.
int attr_for(int current, uint8_t ch, uint8_t attr) {
    if (!is_blank(ch)) return attr;
    int bg = attr & 0x70;
    if (current < 0) return bg | kClearAttr;
    return (current & 0x8F) | bg;
}

void append_vertical(std::string* out, int dr) {
    if (dr > 0 && dr <= 4) {
        out->append(size_t(dr), '\n');  // never past the last row, so never a scroll
    } else if (dr > 0) {
        append_csi_count(out, dr, 'B');
    } else if (dr < 0) {
        append_csi_count(out, -dr, 'A');
    }
}

void append_horizontal(std::string* out, int dc) {
    if (dc > 0) {
        append_csi_count(out, dc, 'C');
    } else if (dc < 0 && dc >= -4) {
        out->append(size_t(-dc), '\b');
    } else if (dc < 0) {
        append_csi_count(out, -dc, 'D');
    }
}

int digits(int n) {
    return n < 10 ? 1 : n < 100 ? 2 : 3;
}

// Lengths of the sequences append_csi_count, append_vertical and
// append_horizontal write.
int csi_count_length(int n) {
    return n == 1 ? 3 : 3 + digits(n);
}
int vertical_length(int dr) {
    return dr == 0 ? 0 : dr > 0 && dr <= 4 ? dr : csi_count_length(dr < 0 ? -dr : dr);
}
int horizontal_length(int dc) {
    return dc == 0 ? 0 : dc < 0 && dc >= -4 ? -dc : csi_count_length(dc < 0 ? -dc : dc);
}

// The ways to take the cursor to another cell.
enum class Move { none, absolute, relative, return_relative, column };

// The cheapest way from (row, col) to (tr, tc), row or col -1 where
// unknown; *length gets its length in bytes.
Move cheapest_move(int row, int col, int tr, int tc, int* length) {
    if (row == tr && col == tc) {
        *length = 0;
        return Move::none;
    }
    Move best = Move::absolute;
    *length = tr == 0 && tc == 0 ? 3
              : tc == 0          ? 3 + digits(tr + 1)
                                 : 4 + digits(tr + 1) + digits(tc + 1);
    if (row < 0) return best;
    auto consider = [&](Move m, int n) {
        if (n < *length) {
            best = m;
            *length = n;
        }
    };
    int dr = tr - row;
    if (col >= 0) consider(Move::relative, vertical_length(dr) + horizontal_length(tc - col));
    consider(Move::return_relative, 1 + vertical_length(dr) + horizontal_length(tc));
    if (dr == 0 && tc > 0) consider(Move::column, 3 + digits(tc + 1));
    return best;
}

int move_length(int row, int col, int tr, int tc) {
    int n;
    cheapest_move(row, col, tr, tc, &n);
    return n;
}

void append_move(std::string* out, int row, int col, int tr, int tc) {
    int n;
    switch (cheapest_move(row, col, tr, tc, &n)) {
        case Move::none:
            return;
        case Move::absolute:
            out->append("\x1b[");
            if (tr != 0 || tc != 0) append_num(out, tr + 1);
            if (tc != 0) {
                out->push_back(';');
                append_num(out, tc + 1);
            }
            out->push_back('H');
            return;
        case Move::relative:
            append_vertical(out, tr - row);
            append_horizontal(out, tc - col);
            return;
        case Move::return_relative:
            out->push_back('\r');
            append_vertical(out, tr - row);
            append_horizontal(out, tc);
            return;
        case Move::column:
            out->append("\x1b[");
            append_num(out, tc + 1);
            out->push_back('G');
            return;
    }
}

class Renderer {
public:
    Renderer(TermScreen* s, const TermFrame& f, std::string* out)
        : s_(s), f_(f), out_(out), rows_(term_visible_rows(*s)), cols_(term_visible_cols(*s)) {}

    void run(TermRows rows) {
        bool cursor = f_.cursor_visible && f_.cursor_row0 >= 0 && f_.cursor_row0 < rows_ &&
                      f_.cursor_col0 >= 0 && f_.cursor_col0 < cols_;
        if (!cursor && s_->cursor_shown != 0) {
            out_->append("\x1b[?25l");
            s_->cursor_shown = 0;
        }
        if (!s_->known) {
            clear();
            rows = TERM_ALL_ROWS;
        }
        for (int r = 0; r < rows_; ++r)
            if (rows >> r & 1) row(r);
        if (cursor) {
            move_to(f_.cursor_row0, f_.cursor_col0);
            if (s_->cursor_shown != 1) {
                out_->append("\x1b[?25h");
                s_->cursor_shown = 1;
            }
        }
    }

private:
    TermScreen* s_;
    const TermFrame& f_;
    std::string* out_;
    int rows_, cols_;

    uint8_t ch(int r, int c) const { return f_.cells[(r * PC_COLS + c) * 2]; }
    uint8_t at(int r, int c) const { return f_.cells[(r * PC_COLS + c) * 2 + 1]; }
    uint16_t want(int r, int c) const { return look_of(ch(r, c), at(r, c)); }
    uint16_t& shown(int r, int c) { return s_->shown[r * PC_COLS + c]; }
    bool changed(int r, int c) { return shown(r, c) != want(r, c); }

    int next_changed(int r, int c) {
        while (c < cols_ && !changed(r, c)) ++c;
        return c;
    }

    // Cursor column after writing the cell at column c: a write into the
    // terminal's last column leaves a wrap pending, and where the cursor then
    // is differs between terminals.
    int col_after(int c) const { return c + 1 < s_->cols ? c + 1 : -1; }

    // Resets the margins, the colours and the screen; a terminal that erases
    // in the current colour is then known to be blank grey on black.
    void clear() {
        out_->append("\x1b[r");
        append_sgr(out_, -1, kClearAttr);
        out_->append("\x1b[2J");
        s_->attr = kClearAttr;
        s_->row = s_->col = -1;
        uint16_t blank = s_->erase_fills_bg ? term_cell_look(' ', kClearAttr) : TERM_LOOK_UNKNOWN;
        std::fill(s_->shown, s_->shown + TERM_CELLS, blank);
        s_->known = true;
        std::string notice = term_small_notice(*s_);
        if (!notice.empty()) {
            move_to(rows_, 0);
            append_sgr(out_, s_->attr, kNoticeAttr);
            s_->attr = kNoticeAttr;
            out_->append(notice);
            s_->col = col_after(int(notice.size()) - 1);
        }
    }

    void move_to(int r, int c) {
        if (s_->row == r && s_->col == c) return;
        append_move(out_, s_->row, s_->col, r, c);
        s_->row = r;
        s_->col = c;
    }

    // Writes one cell where the cursor is, tracking the colour. A blank
    // before a cell of its background that is written next takes that
    // cell's colours at once, so one SGR serves both.
    void put(int r, int c, std::string* out, int* attr, bool next_written) {
        int need = attr_for(*attr, ch(r, c), at(r, c));
        if (is_blank(ch(r, c)) && next_written && c + 1 < cols_ && !is_blank(ch(r, c + 1)) &&
            (at(r, c + 1) & 0x70) == (at(r, c) & 0x70))
            need = at(r, c + 1);
        append_sgr(out, *attr, need);
        *attr = need;
        const Cp437Glyph& g = cp437_glyph(ch(r, c));
        out->append(g.bytes, g.length);
    }

    // Takes the cursor to (r, c) on the way to drawing that cell: by a move,
    // or by writing the unchanged cells before it over again where that costs
    // less (a one-cell gap of ASCII is one byte against three for a move).
    void approach(int r, int c) {
        int from = s_->col;
        if (s_->row == r && from >= 0 && from < c && c - from <= kMaxRewriteGap) {
            std::string rewrite;
            int attr = s_->attr;
            for (int g = from; g < c; ++g) put(r, g, &rewrite, &attr, true);
            std::string after_rewrite, after_move;
            append_sgr(&after_rewrite, attr, attr_for(attr, ch(r, c), at(r, c)));
            append_sgr(&after_move, s_->attr, attr_for(s_->attr, ch(r, c), at(r, c)));
            size_t move = size_t(move_length(s_->row, from, r, c));
            if (rewrite.size() + after_rewrite.size() < move + after_move.size()) {
                out_->append(rewrite);
                s_->attr = attr;
                s_->col = c;
                return;
            }
        }
        move_to(r, c);
    }

    void draw_cell(int r, int c) {
        approach(r, c);
        put(r, c, out_, &s_->attr, c + 1 < cols_ && changed(r, c + 1));
        shown(r, c) = want(r, c);
        s_->col = col_after(c);
    }

    // A changed blank at c may start a run of blanks of one background that
    // is cheaper to erase (EL to the end of the line, ECH for n cells) than
    // to write. Returns the column drawing goes on from, or -1 to write the
    // blank as a space.
    int try_erase(int r, int c) {
        if (!s_->erase_fills_bg) return -1;
        int bg = at(r, c) & 0x70;
        int end = c;
        while (end < cols_ && is_blank(ch(r, end)) && (at(r, end) & 0x70) == bg) ++end;
        int last = c;
        for (int x = c; x < end; ++x)
            if (changed(r, x)) last = x;
        int n = last - c + 1;
        // An erase is three bytes at least and leaves the cursor behind.
        if (n <= 3) return -1;
        int next = next_changed(r, last + 1);
        // What follows costs a move from where each way leaves the cursor.
        auto then = [&](int col) -> size_t {
            return next < cols_ ? size_t(move_length(r, col, r, next)) : 0;
        };
        bool el = end == cols_ && cols_ == s_->cols;
        size_t erase = size_t(el ? 3 : csi_count_length(n));
        if (erase + then(c) >= size_t(n) + then(col_after(last))) return -1;
        approach(r, c);
        int need = attr_for(s_->attr, ' ', uint8_t(bg));
        append_sgr(out_, s_->attr, need);
        s_->attr = need;
        int covered = el ? cols_ : c + n;
        if (el)
            out_->append("\x1b[K");
        else
            append_csi_count(out_, n, 'X');
        for (int x = c; x < covered; ++x) shown(r, x) = term_cell_look(' ', uint8_t(bg));
        s_->col = c;
        return covered;
    }

    void row(int r) {
        for (int c = next_changed(r, 0); c < cols_; c = next_changed(r, c)) {
            if (is_blank(ch(r, c))) {
                int after = try_erase(r, c);
                if (after >= 0) {
                    c = after;
                    continue;
                }
            }
            draw_cell(r, c);
            ++c;
        }
    }
};

}  // namespace

uint16_t term_cell_look(uint8_t ch, uint8_t attr) {
    return look_of(ch, attr);
}

void term_screen_init(TermScreen* screen, int rows, int cols, bool erase_fills_bg) {
    screen->rows = std::max(rows, 1);
    screen->cols = std::max(cols, 1);
    screen->erase_fills_bg = erase_fills_bg;
    term_invalidate(screen);
}

void term_invalidate(TermScreen* screen) {
    screen->known = false;
    std::fill(screen->shown, screen->shown + TERM_CELLS, TERM_LOOK_UNKNOWN);
    screen->row = screen->col = -1;
    screen->attr = -1;
    screen->cursor_shown = -1;
}

int term_visible_rows(const TermScreen& s) {
    if (s.rows >= PC_ROWS && s.cols >= PC_COLS) return PC_ROWS;
    return std::clamp(s.rows - 1, 0, PC_ROWS);
}

int term_visible_cols(const TermScreen& s) {
    return std::clamp(s.cols, 0, PC_COLS);
}

std::string term_small_notice(const TermScreen& s) {
    if (s.rows >= PC_ROWS && s.cols >= PC_COLS) return "";
    std::string text = "Terminal " + std::to_string(s.cols) + "x" + std::to_string(s.rows) +
                       " is smaller than the 80x25 screen: please enlarge it";
    // Short of the last column, so that no wrap is left pending.
    size_t room = size_t(std::max(s.cols - 1, 0));
    if (text.size() > room) text.resize(room);
    return text;
}

TermRows term_changed_rows(const uint8_t* a, const uint8_t* b) {
    constexpr size_t kRow = PC_COLS * 2;
    TermRows rows = 0;
    for (int r = 0; r < PC_ROWS; ++r)
        if (memcmp(a + r * kRow, b + r * kRow, kRow) != 0) rows |= TermRows(1) << r;
    return rows;
}

void term_render(TermScreen* screen, const TermFrame& next, std::string* out, TermRows rows) {
    Renderer(screen, next, out).run(rows);
}
