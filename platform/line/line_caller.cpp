/*
 * Wraps one host line in another that converts what passes through it. Input goes from the inner
 * line through the reply filter while that is active, then through the UTF-8 decoder when the
 * caller uses UTF-8, then through the Enter fold into a pending buffer that read() hands out;
 * output goes through the encoder or straight on. The character set is settled before the door
 * gets the line: given outright, taken from TERM, or measured by a probe that writes to the
 * terminal and waits for its cursor reports. The decoder, encoder, fold and filter each keep state
 * between calls, so one object serves one line and must see its bytes in order.
 */
#include "platform/line/line_caller.h"

#include <poll.h>

#include <cctype>
#include <cstring>

#include "platform/base/cp437.h"
#include "platform/base/monotonic.h"
#include "platform/line/line_take.h"

namespace {

constexpr uint8_t kEsc = 27, kCr = 13, kLf = 10;
constexpr size_t kLongestReply = 32;      // a control sequence longer than this is the caller's
constexpr int64_t kReplyHoldUs = 250000;  // a reply's bytes come together

// The UTF-8 form of each CP437 byte on the caller's line, and of each glyph.
struct Utf8Form {
    char bytes[4];
    uint8_t length;
};
struct CallerTables {
    Utf8Form out[256];    // as sent: control bytes as they are
    Utf8Form glyph[256];  // as shown: control bytes as their pictures
    CallerTables() {
        for (int c = 0; c < 256; ++c) {
            const Cp437Glyph& g = cp437_glyph(uint8_t(c));
            Utf8Form shown{};
            memcpy(shown.bytes, g.bytes, g.length);
            shown.length = g.length;
            // FFh is drawn blank locally, but its character is the no-break
            // space, which a caller's terminal shows blank too.
            if (c == 0xFF) shown = {{'\xC2', '\xA0'}, 2};
            glyph[c] = shown;
            // Below 80h the two tables differ: 01h is sent as the single byte 01h, while its glyph
            // entry holds the picture's UTF-8 bytes. From 80h up they are the same.
            out[c] = c < 0x80 ? Utf8Form{{char(c)}, 1} : shown;
        }
    }
};

const CallerTables& tables() {
    // Built on the first call and shared by all encoders afterwards; nothing changes it once it is
    // made.
    static const CallerTables t;
    return t;
}

void append(std::string* out, const Utf8Form& f) {
    out->append(f.bytes, f.length);
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// "ESC [ row ; col R"; false for anything else.
bool parse_position(const std::string& s, int* row, int* col) {
    // Six bytes is the shortest report there can be: ESC [ 1 ; 1 R.
    if (s.size() < 6 || s[0] != char(kEsc) || s[1] != '[' || s.back() != 'R') return false;
    int values[2] = {0, 0}, n = 0;
    bool digits = false;
    for (size_t i = 2; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            // Checked before the multiplication, so a value can reach 99999 but a further digit is
            // refused, and a long run of digits cannot overflow the int.
            if (values[n] > 9999) return false;
            values[n] = values[n] * 10 + (c - '0');
            digits = true;
        } else if (c == ';' && n == 0 && digits) {
            // Accepted once and only after a digit, so "ESC [ ; 5 R" and a report with three
            // numbers both fail.
            n = 1;
            digits = false;
        } else {
            return false;
        }
    }
    if (n != 1 || !digits) return false;
    *row = values[0];
    *col = values[1];
    return true;
}

}  // namespace

const char CALLER_PROBE[] = "\x1b[6n\xc3\xa9\x1b[6n";
// Less the closing NUL: 4 bytes for each position request and 2 for the character make 10.
static_assert(sizeof CALLER_PROBE - 1 == CALLER_PROBE_SIZE);

// Works in place, since w never passes i. CR LF LF comes out as CR LF: the first LF belongs to the
// Enter and clears after_cr, so the second is kept.
size_t CallerEnterFold::fold(uint8_t* data, size_t size) {
    size_t w = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (after_cr && (c == 0 || c == kLf)) {
            after_cr = false;
            continue;
        }
        after_cr = c == kCr;
        data[w++] = c;
    }
    return w;
}

void CallerUtf8Decoder::finish(std::string* out) {
    // The smallest code point that needs each length, indexed by length. C0 80 has length 2 but
    // code 0, below 80h, so it is overlong and becomes '?'. Lengths 5 and 6 fail the length test
    // first, and index 0 stands in for them so that the array is not read past its end.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = length_ <= 4 && code_ >= kLeast[length_ <= 4 ? length_ : 0] &&
                 !(code_ >= 0xD800 && code_ <= 0xDFFF) && code_ <= 0x10FFFF;
    int c = valid ? cp437_from_unicode(code_) : -1;
    out->push_back(c < 0 ? '?' : char(c));
    length_ = 0;
}

// A state machine over single bytes: length_ is nonzero while a sequence is open, and finish()
// closes it with exactly one output byte. C3 A9 runs so: C3 sets length_ 2 and code_ 3, A9 makes
// code_ 3 << 6 | 29h = E9h, and finish() looks up é.
void CallerUtf8Decoder::feed(const uint8_t* bytes, size_t size, std::string* out) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = bytes[i];
        if (length_ > 0) {
            if ((b & 0xC0) == 0x80) {
                code_ = code_ << 6 | (b & 0x3F);
                if (++have_ == length_) finish(out);
                continue;
            }
            // Cut short: one '?' for it, and this byte is read afresh.
            out->push_back('?');
            length_ = 0;
        }
        if (b < 0x80) {
            stray_ = false;
            out->push_back(char(b));
            continue;
        }
        if ((b & 0xC0) == 0x80) {
            // Only the first byte of a run gives a '?'; stray_ stays set until a byte that is not
            // a continuation byte comes.
            if (!stray_) out->push_back('?');
            stray_ = true;
            continue;
        }
        stray_ = false;
        // The lead byte says how long the sequence is, overlong and
        // obsolete five- and six-byte forms included, so that each is one
        // bad character.
        int length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
        if (length == 0) {
            out->push_back('?');
            continue;
        }
        length_ = length;
        have_ = 1;
        // Keeps the payload bits of the lead byte: 1Fh for length 2, 0Fh for 3, down to 01h for 6.
        // Six bytes carry 31 bits, so code_ cannot overflow.
        code_ = b & (0x7F >> length);
    }
}

void CallerUtf8Encoder::feed(const uint8_t* bytes, size_t size, std::string* out) {
    const CallerTables& t = tables();
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = bytes[i];
        // Tested before the NUL case, so NUL NUL gives the glyph of byte 0 and does not start a
        // second escape.
        if (escape_) {
            escape_ = false;
            append(out, t.glyph[b]);
        } else if (b == 0) {
            escape_ = true;
        } else if (b < 0x80) {
            out->push_back(char(b));
        } else {
            append(out, t.out[b]);
        }
    }
}

CallerCharset caller_charset_of_term(const char* term) {
    if (!term || !*term) return CallerCharset::Auto;
    std::string t;
    // The cast matters: tolower() is undefined for a negative char, which a byte above 7Fh would
    // be where char is signed.
    for (const char* p = term; *p; ++p) t += char(tolower(static_cast<unsigned char>(*p)));
    static const char* const kBbs[] = {"ansi",    "ansi-bbs", "ansi.sys", "ansisys",
                                       "pcansi",  "pc-ansi",  "ansi-m",   "ansi-mono",
                                       "scoansi", "cons25",   "avatar"};
    for (const char* name : kBbs)
        if (t == name) return CallerCharset::Cp437;
    if (starts_with(t, "syncterm")) return CallerCharset::Cp437;
    static const char* const kXterm[] = {"xterm",     "screen", "tmux",    "rxvt",
                                         "vte",       "gnome",  "konsole", "foot",
                                         "alacritty", "kitty",  "wezterm", "st-"};
    // Matched by prefix so that variants such as xterm-256color count too.
    for (const char* prefix : kXterm)
        if (starts_with(t, prefix)) return CallerCharset::Utf8;
    // Compared whole, because "st" as a prefix would also claim unrelated names that begin with
    // those letters.
    if (t == "st") return CallerCharset::Utf8;
    return CallerCharset::Auto;
}

CallerCharset caller_charset_decide(CallerCharset term_says, bool probed,
                                    const CallerProbeAnswer& a) {
    // The order gives the precedence. A BBS terminal name wins over everything; without a probe
    // the name decides, with CP437 for an unknown one; after a probe only the measurement counts,
    // so even an xterm name yields CP437 if the answers do not show UTF-8.
    if (term_says == CallerCharset::Cp437) return CallerCharset::Cp437;
    if (!probed)
        return term_says == CallerCharset::Utf8 ? CallerCharset::Utf8 : CallerCharset::Cp437;
    // Reports of 1;1 and 1;2 mean that two bytes took one column, hence UTF-8; 1;1 and 1;3 mean
    // two characters. A missing report or a change of row proves nothing and falls to CP437.
    if (a.answers == 2 && a.row[0] == a.row[1] && a.col[1] == a.col[0] + 1)
        return CallerCharset::Utf8;
    return CallerCharset::Cp437;
}

std::string caller_probe_erase(const CallerProbeAnswer& a) {
    std::string out;
    int moved = a.col[1] - a.col[0];
    // The plain case: the cursor stands right after the character, so backing over one or two
    // columns clears it. Two reports that do not fit this go to the next branch, which uses the
    // first position alone.
    if (a.answers == 2 && a.row[0] == a.row[1] && (moved == 1 || moved == 2)) {
        for (int i = 0; i < moved; ++i) out += "\b \b";
    } else if (a.answers >= 1) {
        // Only where the character began is known: its two columns blanked.
        std::string at = "\x1b[" + std::to_string(a.row[0]) + ";" + std::to_string(a.col[0]) + "H";
        out = at + "  " + at;
    } else {
        // A terminal that does not answer may have printed all of it.
        for (int i = 0; i < CALLER_PROBE_BLANKS; ++i) out += "\b \b";
    }
    return out;
}

void CallerReplyFilter::start(int64_t now_us) {
    active_ = probing_ = true;
    owed_ = 0;
    deadline_us_ = now_us;
    answer_ = {};
    held_.clear();
}

// Call it after the answers are in. A sequence that is half received stays in held_ and keeps the
// filter active even with nothing owed, so that it can still be completed or released.
void CallerReplyFilter::settle(int64_t deadline_us, int owed) {
    probing_ = false;
    owed_ = owed;
    deadline_us_ = deadline_us;
    active_ = owed > 0 || !held_.empty();
}

void CallerReplyFilter::take(const std::string& sequence, std::string* out) {
    int row = 0, col = 0;
    bool position = parse_position(sequence, &row, &col);
    if (probing_) {
        if (position && answer_.answers < 2) {
            answer_.row[answer_.answers] = row;
            answer_.col[answer_.answers] = col;
            ++answer_.answers;
        }
        // Dropped whether or not it is a position report; a third report is dropped without being
        // recorded, which keeps the index into answer_ below 2.
        return;  // any reply while the probe waits is the terminal's
    }
    if (position && owed_ > 0) {
        --owed_;
        return;
    }
    out->append(sequence);
}

// Outside a sequence, bytes pass straight through; an ESC opens a hold only while answers are
// awaited. The hold ends in one of three ways: a final byte hands it to take(), a byte that does
// not fit sends it on, or release_stale() lets it go by time.
void CallerReplyFilter::feed(const uint8_t* bytes, size_t size, int64_t now_us, std::string* out) {
    for (size_t i = 0; i < size;) {
        uint8_t b = bytes[i];
        if (held_.empty()) {
            if (b == kEsc && (probing_ || owed_ > 0)) {
                held_.assign(1, char(b));
                held_since_us_ = now_us;
            } else {
                out->push_back(char(b));
            }
            ++i;
            continue;
        }
        bool fits =
            held_.size() == 1 ? b == '[' : (b >= 0x20 && b <= 0x3F) || (b >= 0x40 && b <= 0x7E);
        if (!fits || held_.size() >= kLongestReply) {
            // Not a reply: what was held goes on, and this byte is looked
            // at afresh.
            out->append(held_);
            held_.clear();
            // i is not advanced, so the byte comes round again with held_ empty. For ESC ESC [ the
            // first ESC is passed on and the second starts a new hold.
            continue;
        }
        held_.push_back(char(b));
        ++i;
        // The '[' is itself at or above 40h, so the size test keeps it from being taken for the
        // final byte.
        if (held_.size() > 2 && b >= 0x40) {
            std::string sequence;
            sequence.swap(held_);
            take(sequence, out);
        }
    }
    if (!probing_ && owed_ == 0 && held_.empty()) active_ = false;
}

void CallerReplyFilter::release_stale(int64_t now_us, std::string* out) {
    // This is what delivers a lone Esc key: nothing follows it, so it would otherwise stay held.
    // It goes on after 250 ms, or at once when the deadline has passed, but not while the probe
    // still waits.
    if (!held_.empty() && (now_us - held_since_us_ >= kReplyHoldUs || now_us >= deadline_us_) &&
        !probing_) {
        out->append(held_);
        held_.clear();
    }
    if (!probing_ && now_us >= deadline_us_) owed_ = 0;
    if (!probing_ && owed_ == 0 && held_.empty()) active_ = false;
}

namespace {

class CallerLine : public PcLine {
public:
    CallerLine(std::unique_ptr<PcLine> inner, bool utf8) : inner_(std::move(inner)), utf8_(utf8) {}

    // The start-up probe; decides utf8_.
    void probe(CallerCharset term_says, int probe_ms) {
        int64_t now = pc_monotonic_us();
        filter_.start(now);
        probing_ = true;
        // Written to the inner line directly: the encoder would take these bytes for CP437 and
        // convert them again.
        inner_->write(reinterpret_cast<const uint8_t*>(CALLER_PROBE), CALLER_PROBE_SIZE);
        inner_->flush();
        int64_t deadline = now + int64_t(probe_ms) * 1000;
        while (filter_.answer().answers < 2) {
            // Reads before polling, because bytes that the inner line already has need not make
            // its descriptor readable.
            pull();
            if (filter_.answer().answers >= 2 || !inner_->dcd()) break;
            int64_t left = deadline - pc_monotonic_us();
            if (left <= 0) break;
            pollfd p{inner_->poll_fd(), POLLIN, 0};
            // Rounded up to whole milliseconds: with 400 us left, rounding down would poll with 0
            // and spin until the deadline. An interrupted poll simply goes round again with the
            // time that remains.
            if (poll(&p, 1, int((left + 999) / 1000)) > 0) inner_->input_ready();
        }
        probing_ = false;
        const CallerProbeAnswer answer = filter_.answer();
        // Has to come before the decode below, which reads utf8_ to choose how the kept bytes are
        // taken.
        utf8_ = caller_charset_decide(term_says, true, answer) == CallerCharset::Utf8;
        std::string erase = caller_probe_erase(answer);
        inner_->write(reinterpret_cast<const uint8_t*>(erase.data()), erase.size());
        inner_->flush();
        // With one answer seen, one more is still owed and is taken out if it arrives within 5
        // seconds; with both seen, nothing is owed.
        filter_.settle(pc_monotonic_us() + int64_t(CALLER_LATE_MS) * 1000, 2 - answer.answers);
        // What the caller typed meanwhile is read in the set now decided.
        std::string kept;
        kept.swap(kept_);
        decode(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    }

    size_t read(uint8_t* buffer, size_t size) override {
        // The direct path is open only when pending_ is used up; otherwise new bytes would
        // overtake older ones. Both paths share fold_, so a CR read on one and its LF on the other
        // still make one Enter.
        if (!utf8_ && !filter_.active() && pos_ == pending_.size()) {
            // CP437: the bytes as they come, Enter folded.
            size_t total = 0;
            // Repeated because folding can shrink a read to nothing: a read that brings just the
            // LF of an earlier CR adds 0 to total, though more input may wait behind it.
            while (total < size) {
                size_t n = inner_->read(buffer + total, size - total);
                if (n == 0) break;
                total += fold_.fold(buffer + total, n);
            }
            return total;
        }
        if (filter_.active()) {
            std::string stale;
            // Goes first, since held bytes are older than anything pull() is about to read.
            filter_.release_stale(pc_monotonic_us(), &stale);
            decode(reinterpret_cast<const uint8_t*>(stale.data()), stale.size());
        }
        // pull() returns true even when the filter swallowed all it read, so the loop ends only
        // when there is enough or the inner line is empty.
        while (pending_.size() - pos_ < size && pull()) {
        }
        return line_take(&pending_, &pos_, buffer, size);
    }

    void write(const uint8_t* data, size_t size) override {
        // In CP437 mode a NUL goes out as it is; the NUL escape has meaning only to the encoder.
        if (!utf8_) {
            inner_->write(data, size);
            return;
        }
        wire_.clear();
        encoder_.feed(data, size, &wire_);
        inner_->write(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size());
    }

    bool unicode() override { return utf8_; }
    bool can_write() override { return inner_->can_write(); }
    void flush() override { inner_->flush(); }
    void set_control(bool dtr, bool rts) override { inner_->set_control(dtr, rts); }
    bool cts() override { return inner_->cts(); }
    bool dsr() override { return inner_->dsr(); }
    bool dcd() override { return inner_->dcd(); }
    bool ri() override { return inner_->ri(); }
    void set_format(uint32_t bps, uint8_t lcr) override { inner_->set_format(bps, lcr); }
    int poll_fd() override { return inner_->poll_fd(); }
    int output_fd() override { return inner_->output_fd(); }
    int output_done_fd() override { return inner_->output_done_fd(); }
    int64_t status_wait_us() override { return inner_->status_wait_us(); }
    void input_ready() override { inner_->input_ready(); }
    bool paced() override { return inner_->paced(); }
    void restore() override { inner_->restore(); }

private:
    // One read of the line through the reply filter; false when it had
    // nothing.
    bool pull() {
        uint8_t raw[256];
        size_t n = inner_->read(raw, sizeof raw);
        if (n == 0) return false;
        if (!filter_.active()) {
            decode(raw, n);
            return true;
        }
        filtered_.clear();
        filter_.feed(raw, n, pc_monotonic_us(), &filtered_);
        if (probing_)
            kept_ += filtered_;
        else
            decode(reinterpret_cast<const uint8_t*>(filtered_.data()), filtered_.size());
        return true;
    }

    void decode(const uint8_t* bytes, size_t size) {
        // Marks where the new bytes begin. Only that tail is folded, as what lies before it has
        // been through the fold already and a second pass would upset after_cr.
        size_t start = pending_.size();
        if (utf8_)
            decoder_.feed(bytes, size, &pending_);
        else
            pending_.append(reinterpret_cast<const char*>(bytes), size);
        uint8_t* fresh = reinterpret_cast<uint8_t*>(pending_.data()) + start;
        pending_.resize(start + fold_.fold(fresh, pending_.size() - start));
    }

    std::unique_ptr<PcLine> inner_;
    bool utf8_;
    // Set only inside probe(), and separate from the filter's own flag; it sends what pull() reads
    // to kept_.
    bool probing_ = false;
    CallerEnterFold fold_;
    CallerUtf8Decoder decoder_;
    CallerUtf8Encoder encoder_;
    CallerReplyFilter filter_;
    // pending_ holds converted input, of which the bytes before pos_ are already handed out; kept_
    // holds what was typed during the probe; filtered_ and wire_ are scratch space for one call.
    std::string pending_, kept_, filtered_, wire_;
    size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<PcLine> pc_make_caller_line(std::unique_ptr<PcLine> inner, CallerCharset charset,
                                            const char* term, int probe_ms) {
    if (!inner) return nullptr;
    if (charset != CallerCharset::Auto)
        return std::make_unique<CallerLine>(std::move(inner), charset == CallerCharset::Utf8);
    CallerCharset term_says = caller_charset_of_term(term);
    // Without a descriptor to poll there is no way to wait for the answers, so TERM alone decides.
    bool probe = term_says != CallerCharset::Cp437 && inner->poll_fd() >= 0;
    // A line about to be probed starts as CP437, and probe() then sets the real value.
    auto line = std::make_unique<CallerLine>(
        std::move(inner),
        caller_charset_decide(term_says, false, {}) == CallerCharset::Utf8 && !probe);
    if (probe) line->probe(term_says, probe_ms);
    return line;
}
