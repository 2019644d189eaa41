// What stands between a COM port and the host line behind it for the
// caller's sake: Enter as one key however the terminal sends it, and the
// caller's character set, CP437 bytes as they are or UTF-8 both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/host.h"

// A NUL or LF right after a CR is part of that Enter (telnet clients and
// the BBSes that relay them send CR NUL or CR LF) and is taken out; a lone
// NUL or LF stays. Keeps its state across calls; returns the new size.
struct CallerEnterFold {
    bool after_cr = false;
    size_t fold(uint8_t* data, size_t size);
};

// The caller's UTF-8 as CP437 bytes. A character that CP437 lacks is '?',
// and so is each malformed sequence (an unknown lead byte, a sequence cut
// short, an overlong form, a surrogate, a code point past U+10FFFF, a run of
// stray continuation bytes), once; the byte that cut a sequence short is
// read afresh, so no key is lost. A sequence split between calls is decoded
// whole.
class CallerUtf8Decoder {
public:
    void feed(const uint8_t* bytes, size_t size, std::string* out);

private:
    void finish(std::string* out);
    uint32_t code_ = 0;
    int length_ = 0;  // bytes the sequence being read takes in all; 0: none
    int have_ = 0;
    bool stray_ = false;  // inside a run of stray continuation bytes
};

// The door's CP437 bytes as UTF-8. Control bytes go as they are, except
// that NUL followed by a byte is that byte's glyph: the door kit's way of
// showing a control code's picture (01h as a smiling face) where it
// rebuilds a screen. FFh is the no-break space. A NUL at the end of a call
// waits for its byte.
class CallerUtf8Encoder {
public:
    void feed(const uint8_t* bytes, size_t size, std::string* out);

private:
    bool escape_ = false;
};

// What the BBS's TERM tells of the caller: Cp437 for the terminals of BBS
// callers (ansi, ansi-bbs, pcansi, syncterm, ...), Utf8 for the xterm family
// (xterm, screen, tmux, rxvt, vte, ...), Auto when it names neither.
CallerCharset caller_charset_of_term(const char* term);

// The start-up probe: a position request, one two-byte UTF-8 character (é),
// another position request. A UTF-8 terminal moves one column for it, an
// 8-bit one two.
extern const char CALLER_PROBE[];
constexpr size_t CALLER_PROBE_SIZE = 10;
constexpr int CALLER_PROBE_MS = 1000;    // how long the answers are awaited
constexpr int CALLER_LATE_MS = 5000;     // late answers are still taken out this long
constexpr int CALLER_PROBE_BLANKS = 10;  // what a terminal that prints the probe shows

struct CallerProbeAnswer {
    int answers = 0;  // position reports seen, 0-2
    int row[2] = {0, 0}, col[2] = {0, 0};
};
// The decision: what TERM says (caller_charset_of_term), whether the line
// could be probed, and the answers.
CallerCharset caller_charset_decide(CallerCharset term_says, bool probed,
                                    const CallerProbeAnswer& answer);
// What takes the probe's traces off the caller's screen after the answers.
std::string caller_probe_erase(const CallerProbeAnswer& answer);

// Takes the terminal's answers to the probe out of what the caller sends:
// while the probe waits, every control sequence (ESC [ ... final byte),
// the position reports among them noted in *answer; afterwards, for a
// while, only position reports that are still owed. Everything else goes on
// in order; bytes that may begin a sequence are held until it is known.
class CallerReplyFilter {
public:
    void start(int64_t now_us);
    // After the probe: position reports still owed are taken out until
    // deadline_us.
    void settle(int64_t deadline_us, int owed);
    bool active() const { return active_; }
    void feed(const uint8_t* bytes, size_t size, int64_t now_us, std::string* out);
    // Held bytes that waited longer than a reply takes go on.
    void release_stale(int64_t now_us, std::string* out);
    const CallerProbeAnswer& answer() const { return answer_; }

private:
    void take(const std::string& sequence, std::string* out);
    bool active_ = false;
    bool probing_ = false;
    int owed_ = 0;
    int64_t deadline_us_ = 0;
    int64_t held_since_us_ = 0;
    std::string held_;
    CallerProbeAnswer answer_;
};

// The line as the caller's: inner wrapped. With Auto the probe runs here,
// now, unless TERM names a BBS terminal; probe_ms bounds the wait.
std::unique_ptr<PcLine> pc_make_caller_line(std::unique_ptr<PcLine> inner, CallerCharset charset,
                                            const char* term, int probe_ms = CALLER_PROBE_MS);
