// Telnet input from a hostile caller, fed straight to the line's codec (no
// socket, no waiting). Whatever arrives:
// - the door gets at most as many bytes as came in (commands only take away);
// - the line's answers are whole negotiation commands, at most one for each
//   IAC the caller sent;
// - the input read in two pieces gives what it gives in one;
// - on the way out every 0xFF is doubled, a CR is followed by NUL until binary
//   is agreed, and nothing else is added, lost or changed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/line/line_codec.h"

// The oracle's own loops are no part of what is fuzzed: their comparisons
// would only steer the fuzzer and cost time.
#define ORACLE __attribute__((no_sanitize("coverage")))

namespace {

constexpr uint8_t kIac = 0xFF, kSb = 0xFA, kWill = 0xFB, kDont = 0xFE, kCompress2 = 0x56;

struct Decoded {
    std::unique_ptr<LineCodec> codec = line_make_telnet_codec();
    std::string data, replies;
};

ORACLE Decoded decode(const uint8_t* bytes, size_t size, size_t cut) {
    Decoded d;
    std::string offer;
    d.codec->start(&offer);
    d.codec->decode(bytes, cut, &d.data, &d.replies);
    d.codec->decode(bytes + cut, size - cut, &d.data, &d.replies);
    return d;
}

ORACLE void check_replies(const std::string& r, size_t iacs) {
    size_t commands = 0;
    for (size_t i = 0; i < r.size(); i += 3, ++commands) {
        if (i + 3 > r.size()) abort();
        if (uint8_t(r[i]) != kIac || uint8_t(r[i + 1]) < kWill || uint8_t(r[i + 1]) > kDont)
            abort();
    }
    if (commands > iacs) abort();
}

// Where libtelnet starts inflating what follows a client's compression
// marker (SB COMPRESS2; after a protocol error inside a subnegotiation the SB
// need not follow an IAC), a stream that fails to inflate is dropped to the
// end of the read it is in, so what is lost depends on where reads end.
ORACLE bool asks_for_compression(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i)
        if (data[i] == kSb && data[i + 1] == kCompress2) return true;
    return false;
}

}  // namespace

extern "C" ORACLE int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoded whole = decode(data, size, size);
    if (whole.data.size() > size) abort();
    size_t iacs = 0;
    for (size_t i = 0; i < size; ++i) iacs += data[i] == kIac;
    check_replies(whole.replies, iacs);

    if (size > 1 && !asks_for_compression(data, size)) {
        Decoded split = decode(data, size, 1 + data[0] % (size - 1));
        if (split.data != whole.data || split.replies != whole.replies ||
            split.codec->binary_out() != whole.codec->binary_out())
            abort();
    }

    // The same bytes sent by the door after that negotiation.
    bool binary = whole.codec->binary_out();
    std::string wire, expected;
    whole.codec->encode(data, size, &wire);
    expected.reserve(2 * size);
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        bool cr = data[i] == '\r' && !binary;
        if (data[i] != kIac && !cr) continue;
        expected.append(bytes + start, i + 1 - start);
        expected += cr ? '\0' : char(kIac);
        start = i + 1;
    }
    expected.append(bytes + start, size - start);
    if (wire != expected) abort();
    return 0;
}
