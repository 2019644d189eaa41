/*
 * Encodes and decodes the messages a door and its consoles exchange, working only on memory. Each
 * encoder appends to the caller's string between open_message and close_message, so several
 * messages can queue in one buffer. Incoming bytes go through attach_reader_feed, then
 * attach_reader_next is called until it stops returning 1, and the attach_get function for the
 * message's type parses the payload through a bounds-checked Cursor. Screens are sent as
 * differences, so sender and receiver must hold the same earlier screen and both begin a message
 * at the same attribute.
 */
#include "platform/sysop/attach_proto.h"

#include <algorithm>
#include <cstring>

namespace {

// Screen changes are a run of operations, each an op byte: the kind in the
// top two bits, the count less one in the low six (63: a varint count
// follows). The attribute starts at 07h in every message.
enum Op : uint8_t {
    OP_TEXT = 0,  // count characters follow, in the current attribute
    OP_FILL = 1,  // one character follows, repeated count times
    OP_SKIP = 2,  // count cells stay as they are
    OP_ATTR = 3,  // exactly C0h, then the new attribute byte
};
constexpr uint8_t kBlankAttr = 0x07;
// A fill takes two bytes whatever its short count, while two equal characters inside a text run
// also take two, so only from three on does a fill gain.
constexpr int kMinFill = 3;  // shorter runs cost no more as text
constexpr int kMaxGap = 2;   // unchanged cells rewritten rather than skipped

void put_u16(std::string* out, unsigned v) {
    out->push_back(char(v & 0xFF));
    out->push_back(char(v >> 8 & 0xFF));
}

// Opens a message; close_message() fills in its length.
size_t open_message(std::string* out, AttachType type) {
    // The message is remembered as an offset, not a pointer, because later appends may reallocate
    // the string.
    size_t at = out->size();
    put_u16(out, 0);
    out->push_back(char(type));
    return at;
}

void close_message(std::string* out, size_t at) {
    // The length counts the type byte but not its own two bytes, so a message without payload
    // would have length 1.
    size_t body = out->size() - at - 2;
    (*out)[at] = char(body & 0xFF);
    (*out)[at + 1] = char(body >> 8 & 0xFF);
}

void put_text(std::string* out, const char* s) {
    // Cutting at 80 bytes keeps the length below ATTACH_TEXT, which Cursor::text demands.
    size_t n = strnlen(s, ATTACH_TEXT - 1);
    out->push_back(char(n));
    out->append(s, n);
}

// The count must be at least 1, as the short form stores count - 1. 63 is stored as 62 in the op
// byte; 200 stores 63 there, then the varint C8h 01h, low seven bits first.
void put_op(std::string* out, Op kind, unsigned count) {
    if (count <= 63) {
        out->push_back(char(kind << 6 | (count - 1)));
        return;
    }
    out->push_back(char(kind << 6 | 63));
    while (count >= 0x80) {
        out->push_back(char((count & 0x7F) | 0x80));
        count >>= 7;
    }
    out->push_back(char(count));
}

bool same_cell(const uint8_t* a, const uint8_t* b, int i) {
    return a[2 * i] == b[2 * i] && a[2 * i + 1] == b[2 * i + 1];
}

// The first cell from i on that differs (ATTACH_CELLS: none): a row's
// cells are compared at once, and only a row that differs cell by cell.
int next_change(const uint8_t* a, const uint8_t* b, int i) {
    while (i < ATTACH_CELLS) {
        int end = std::min(ATTACH_CELLS, (i / PC_COLS + 1) * PC_COLS);
        // A difference found here lies before the row's end, so the cell loop below needs no bound
        // of its own.
        if (memcmp(a + 2 * i, b + 2 * i, size_t(end - i) * 2) != 0) {
            while (same_cell(a, b, i)) ++i;
            return i;
        }
        i = end;
    }
    return ATTACH_CELLS;
}

// Cells [a, b) of `to`, written with fills for runs and text between.
void put_cells(std::string* out, const uint8_t* to, int a, int b, int* attr) {
    int i = a;
    while (i < b) {
        uint8_t ch = to[2 * i], at = to[2 * i + 1];
        if (at != *attr) {
            out->push_back(char(OP_ATTR << 6));
            out->push_back(char(at));
            *attr = at;
        }
        // Shifting the second pointer by run cells compares cell i with cell i + run of the same
        // screen.
        int run = 1;
        while (i + run < b && same_cell(to, to + 2 * run, i)) ++run;
        if (run >= kMinFill) {
            put_op(out, OP_FILL, unsigned(run));
            out->push_back(char(ch));
            i += run;
            continue;
        }
        // Text up to the next attribute change or run worth a fill.
        int j = i + 1;
        while (j < b && to[2 * j + 1] == at) {
            int r = 1;
            while (j + r < b && r < kMinFill && same_cell(to, to + 2 * r, j)) ++r;
            // The run starting at j is left for the next round to write as a fill. "abccc" in one
            // attribute becomes 01h a b, then 42h c.
            if (r >= kMinFill) break;
            ++j;
        }
        put_op(out, OP_TEXT, unsigned(j - i));
        for (int k = i; k < j; ++k) out->push_back(char(to[2 * k]));
        i = j;
    }
}

// A read past the end yields 0 and clears ok for good, so a decoder can read several fields in a
// row and test ok once afterwards.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    uint8_t u8() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    unsigned u16() {
        unsigned lo = u8();
        return lo | unsigned(u8()) << 8;
    }
    void text(char* dst) {
        unsigned n = u8();
        // A bad length leaves an empty string in dst, which must have room for ATTACH_TEXT bytes.
        if (n >= ATTACH_TEXT || size_t(end - p) < n) {
            ok = false;
            n = 0;
        }
        memcpy(dst, p, n);
        dst[n] = '\0';
        p += n;
    }
    bool done() const { return ok && p == end; }
};

}  // namespace

void attach_screen_blank(AttachScreen* s) {
    for (int i = 0; i < ATTACH_CELLS; ++i) {
        s->cells[2 * i] = ' ';
        s->cells[2 * i + 1] = kBlankAttr;
    }
    s->cursor_row0 = s->cursor_col0 = 0;
    s->cursor_visible = true;
}

void attach_put_hello(std::string* out, const AttachHello& h) {
    size_t at = open_message(out, ATTACH_HELLO);
    out->push_back(char(h.version));
    put_u16(out, h.node);
    out->push_back(char(h.role));
    put_u16(out, h.rows);
    put_u16(out, h.cols);
    out->push_back(char(h.client));
    close_message(out, at);
}

void attach_put_facts(std::string* out, const AttachFacts& f) {
    size_t at = open_message(out, ATTACH_FACTS);
    put_u16(out, f.node);
    out->push_back(char(f.state));
    // Going through the unsigned type carries a negative time's bits unchanged; the bytes go low
    // first.
    uint64_t t = uint64_t(f.started);
    for (int i = 0; i < 8; ++i) out->push_back(char(t >> (8 * i) & 0xFF));
    put_text(out, f.caller);
    put_text(out, f.reason);
    out->push_back(char(f.outcome));
    close_message(out, at);
}

void attach_put_screen(std::string* out, const AttachScreen* from, const AttachScreen& to) {
    AttachScreen blank;
    if (!from) {
        // Cells that are already blank are skipped even for a full screen, so the receiver must
        // apply it to a screen reset by attach_screen_blank, or old contents show through.
        attach_screen_blank(&blank);
        from = &blank;
    }
    size_t at = open_message(out, ATTACH_SCREEN);
    out->push_back(char(to.cursor_visible ? 1 : 0));
    out->push_back(char(to.cursor_row0));
    out->push_back(char(to.cursor_col0));
    // pos and attr mirror where the decoder stands and which attribute it holds; they must follow
    // each op written.
    int attr = kBlankAttr, pos = 0, i = 0;
    for (;;) {
        i = next_change(from->cells, to.cells, i);
        if (i >= ATTACH_CELLS) break;
        // A changed stretch, with short unchanged gaps taken into it.
        int end = i + 1;
        // With cells 5 and 8 changed and 6 and 7 not, the gap of 2 is taken in and the stretch
        // runs from 5 to 8. A gap of 3 ends it, as does an unchanged tail reaching the screen's
        // end.
        for (;;) {
            while (end < ATTACH_CELLS && !same_cell(from->cells, to.cells, end)) ++end;
            int gap = 0;
            while (end + gap < ATTACH_CELLS && gap <= kMaxGap &&
                   same_cell(from->cells, to.cells, end + gap))
                ++gap;
            if (gap > kMaxGap || end + gap >= ATTACH_CELLS) break;
            end += gap;
        }
        // A skip of zero cells cannot be encoded, so none is written when the stretch starts at
        // pos.
        if (i > pos) put_op(out, OP_SKIP, unsigned(i - pos));
        put_cells(out, to.cells, i, end, &attr);
        pos = i = end;
    }
    close_message(out, at);
}

void attach_put_sound(std::string* out, unsigned hz) {
    size_t at = open_message(out, ATTACH_SOUND);
    put_u16(out, hz > 0xFFFF ? 0xFFFF : hz);
    close_message(out, at);
}

void attach_put_key(std::string* out, uint16_t key) {
    size_t at = open_message(out, ATTACH_KEY);
    put_u16(out, key);
    close_message(out, at);
}

void attach_put_shell(std::string* out, bool started) {
    size_t at = open_message(out, ATTACH_SHELL);
    out->push_back(char(started ? 1 : 0));
    close_message(out, at);
}

void attach_put_data(std::string* out, const uint8_t* data, size_t size) {
    // Long runs go as several messages.
    while (size > 0) {
        // One byte of the body is the type, leaving 16383 for data: 20000 bytes go as 16383 and
        // 3617. Empty input sends no message.
        size_t n = size < ATTACH_MAX_BODY - 1 ? size : ATTACH_MAX_BODY - 1;
        size_t at = open_message(out, ATTACH_DATA);
        out->append(reinterpret_cast<const char*>(data), n);
        close_message(out, at);
        data += n;
        size -= n;
    }
}

void attach_put_bye(std::string* out, int exit_code) {
    size_t at = open_message(out, ATTACH_BYE);
    // Only the low eight bits travel, so -1 arrives as 255.
    out->push_back(char(exit_code & 0xFF));
    close_message(out, at);
}

void attach_put_resize(std::string* out, uint16_t rows, uint16_t cols) {
    size_t at = open_message(out, ATTACH_RESIZE);
    put_u16(out, rows);
    put_u16(out, cols);
    close_message(out, at);
}

void attach_reader_feed(AttachReader* r, const uint8_t* data, size_t size) {
    // Used bytes are dropped only once they fill half the buffer, which avoids moving the rest for
    // every small message. This and the append can move the bytes, so an AttachMessage taken
    // earlier must not be used after a feed.
    if (r->used > 0 && r->used >= r->buffer.size() / 2) {
        r->buffer.erase(0, r->used);
        r->used = 0;
    }
    r->buffer.append(reinterpret_cast<const char*>(data), size);
}

int attach_reader_next(AttachReader* r, AttachMessage* m) {
    size_t have = r->buffer.size() - r->used;
    if (have < 2) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(r->buffer.data()) + r->used;
    size_t body = size_t(p[0]) | size_t(p[1]) << 8;
    // The length is judged before the body has arrived. Nothing is consumed on a bad one, so
    // further calls keep returning -1.
    if (body == 0 || body > ATTACH_MAX_BODY) return -1;
    if (have < 2 + body) return 0;
    m->type = p[2];
    // The payload is not copied; it points into the reader's buffer.
    m->data = p + 3;
    m->size = body - 1;
    r->used += 2 + body;
    return 1;
}

bool attach_get_hello(const AttachMessage& m, AttachHello* h) {
    // Later versions may add fields at the end.
    Cursor c{m.data, m.data + m.size};
    h->version = c.u8();
    h->node = uint16_t(c.u16());
    h->role = c.u8();
    h->rows = uint16_t(c.u16());
    h->cols = uint16_t(c.u16());
    bool ok = c.ok;
    h->client = ok && c.p < c.end ? c.u8() : uint8_t(ATTACH_CLIENT_TERMINAL);
    // Testing ok rather than done() lets a hello with extra trailing fields through.
    return ok && h->version >= 1;
}

bool attach_get_facts(const AttachMessage& m, AttachFacts* f) {
    Cursor c{m.data, m.data + m.size};
    f->node = uint16_t(c.u16());
    f->state = c.u8();
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t |= uint64_t(c.u8()) << (8 * i);
    f->started = int64_t(t);
    c.text(f->caller);
    c.text(f->reason);
    // The outcome came later: facts without it have none.
    f->outcome = c.ok && c.p < c.end ? c.u8() : 0;
    // Unlike the hello, bytes after the outcome make the message fail.
    return c.done() && f->outcome <= PC_PAGE_ANSWERED;
}

bool attach_get_screen(const AttachMessage& m, AttachScreen* s) {
    Cursor c{m.data, m.data + m.size};
    uint8_t flags = c.u8();
    uint8_t row = c.u8(), col = c.u8();
    // These checks come before the first write to *s, so a bad cursor or flag leaves the screen
    // untouched.
    if (!c.ok || row >= PC_ROWS || col >= PC_COLS || flags > 1) return false;
    s->cursor_visible = flags & 1;
    s->cursor_row0 = row;
    s->cursor_col0 = col;
    unsigned pos = 0, attr = kBlankAttr;
    while (c.ok && c.p < c.end) {
        uint8_t op = c.u8();
        Op kind = Op(op >> 6);
        if (kind == OP_ATTR) {
            if (op != OP_ATTR << 6) return false;
            attr = c.u8();
            continue;
        }
        unsigned count = (op & 63) + 1u;
        if ((op & 63) == 63) {
            count = 0;
            for (int shift = 0;; shift += 7) {
                uint8_t b = c.u8();
                // At most three varint bytes are taken, at shifts 0, 7 and 14; a fourth is
                // refused. C8h 01h gives 72 + 128 = 200.
                if (!c.ok || shift > 14) return false;
                count |= unsigned(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            if (count == 0) return false;
        }
        // pos never exceeds ATTACH_CELLS, so the subtraction cannot wrap, and this test keeps the
        // writes below inside s->cells.
        if (count > ATTACH_CELLS - pos) return false;
        if (kind == OP_SKIP) {
            pos += count;
            continue;
        }
        uint8_t fill = kind == OP_FILL ? c.u8() : 0;
        // The copy loop reads c.p directly, without u8()'s check, so all the characters must be
        // known to be there first.
        if (kind == OP_TEXT && size_t(c.end - c.p) < count) return false;
        for (unsigned k = 0; k < count; ++k, ++pos) {
            s->cells[2 * pos] = kind == OP_FILL ? fill : *c.p++;
            s->cells[2 * pos + 1] = uint8_t(attr);
        }
    }
    return c.ok;
}

bool attach_get_u16(const AttachMessage& m, uint16_t* value) {
    Cursor c{m.data, m.data + m.size};
    *value = uint16_t(c.u16());
    // The payload must be exactly two bytes; *value is written even when the result is false.
    return c.done();
}

bool attach_get_u8(const AttachMessage& m, uint8_t* value) {
    Cursor c{m.data, m.data + m.size};
    *value = c.u8();
    return c.done();
}

bool attach_get_resize(const AttachMessage& m, uint16_t* rows, uint16_t* cols) {
    Cursor c{m.data, m.data + m.size};
    *rows = uint16_t(c.u16());
    *cols = uint16_t(c.u16());
    return c.done();
}

const char* attach_outcome_name(uint8_t outcome) {
    static const char* const kNames[] = {"", "chat", "aborted", "unanswered", "answered"};
    // The number is the index, so the names must stay in the order of PcPageOutcome's values up to
    // PC_PAGE_ANSWERED.
    return outcome <= PC_PAGE_ANSWERED ? kNames[outcome] : "";
}

const char* attach_state_name(uint8_t state) {
    static const char* const kNames[] = {"waiting", "paging", "emergency", "chat", "shell"};
    // The bound is the table's length; a new state needs both changed together.
    return state < 5 ? kNames[state] : "unknown";
}
