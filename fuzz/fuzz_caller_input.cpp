// What a hostile caller sends on a line with --caller-charset=utf8 or auto:
// the probe's reply filter, the UTF-8 decoder and the Enter fold, as the
// caller's line chains them. Whatever arrives:
// - the door gets at most as many bytes as came in;
// - no ASCII key is lost: the ASCII bytes other than '?' and ESC sequences
//   that the filter may take come out in the order they went in (checked
//   without the filter, and with it for input free of ESC);
// - the input in two pieces gives what it gives in one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line/line_caller.h"

#define ORACLE __attribute__((no_sanitize("coverage")))

namespace {

struct Chain {
    CallerReplyFilter filter;
    CallerUtf8Decoder decoder;
    CallerEnterFold fold;
    bool filtering;
    std::string out;

    explicit Chain(bool with_filter) : filtering(with_filter) {
        if (filtering) filter.start(0);
    }
    void feed(const uint8_t* data, size_t size) {
        std::string kept;
        if (filtering) {
            filter.feed(data, size, 0, &kept);
        } else {
            kept.assign(reinterpret_cast<const char*>(data), size);
        }
        size_t start = out.size();
        decoder.feed(reinterpret_cast<const uint8_t*>(kept.data()), kept.size(), &out);
        out.resize(start +
                   fold.fold(reinterpret_cast<uint8_t*>(out.data()) + start, out.size() - start));
    }
};

ORACLE std::string run(const uint8_t* data, size_t size, size_t cut, bool filter) {
    Chain c(filter);
    c.feed(data, cut);
    c.feed(data + cut, size - cut);
    return c.out;
}

// The ASCII keys but '?'; of the input, with a NUL or LF right after a CR
// taken out, as the line takes it out.
ORACLE std::string keys(const std::string& s, bool fold) {
    std::string k;
    bool after_cr = false;
    for (unsigned char c : s) {
        if (c >= 0x80 || c == '?') {
            after_cr = false;
            continue;
        }
        if (fold && after_cr && (c == 0 || c == '\n')) {
            after_cr = false;
            continue;
        }
        after_cr = c == '\r';
        k += char(c);
    }
    return k;
}

}  // namespace

extern "C" ORACLE int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    bool has_esc = in.find('\x1b') != std::string::npos;
    for (bool filter : {false, true}) {
        std::string whole = run(data, size, size, filter);
        if (whole.size() > size) abort();
        if ((!filter || !has_esc) && keys(whole, false) != keys(in, true)) abort();
        if (size > 1 && run(data, size, 1 + data[0] % (size - 1), filter) != whole) abort();
    }
    return 0;
}
