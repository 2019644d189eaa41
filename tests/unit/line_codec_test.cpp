// The telnet codec byte for byte, without sockets: what the door's input gets
// and what the line answers for the bytes a client sends, and what goes on
// the wire for the door's output.
#include "platform/line/line_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One-byte strings rather than chars, so that + joins them into whole commands. NUL is built by
// count because a "\0" literal would give an empty string.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe",
                  SB = "\xfa", SE = "\xf0", NUL(1, '\0');
// BINARY copies NUL, which works because constants within one file are initialised from top to
// bottom. It has to stay below the line that defines NUL.
const std::string ECHO_ = "\x01", SGA = "\x03", BINARY = NUL, TTYPE = "\x18", NAWS = "\x1f",
                  COMPRESS2 = "\x56";
// A zlib stream of 1000 'A's.
const std::string kDeflated("\x78\x9c\x73\x74\x1c\x05\xa3\x60\x14\x0c\x77\x00\x00\x89\x0c\xfd\xe9",
                            17);
// Deflated: IAC DO TTYPE, IAC DO NAWS, IAC WILL NEW-ENVIRON, "hello".
const std::string kDeflatedCommands(
    "\x78\x9c\xfb\xff\x57\xe2\xff\x5f\xf9\xff\xbf\xd5\x33\x52\x73\x72\xf2\x01\x47\xcd\x08\x65", 22);

// Returns the bytes of this call alone. The codec is passed in, so what the client agreed to
// earlier still decides how CR is sent.
std::string encode(LineCodec& c, const std::string& door) {
    std::string wire;
    c.encode(reinterpret_cast<const uint8_t*>(door.data()), door.size(), &wire);
    return wire;
}

// Feeds each chunk in turn; returns what reached the door and the replies.
void decode(LineCodec& c, const std::vector<std::string>& chunks, std::string* data,
            std::string* replies) {
    // Both outputs are appended to and not cleared, so a case sees the sum of all its chunks.
    for (const auto& chunk : chunks)
        c.decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), data, replies);
}

TEST(LineCodec, TelnetOffersWhatAServerDoorWants) {
    auto c = line_make_telnet_codec();
    std::string wire;
    c->start(&wire);
    // The order is part of the check. Echo is offered but not requested from the client, which
    // fits the refusal of a client's WILL ECHO in the next test.
    EXPECT_EQ(wire, IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL + BINARY +
                        IAC + DO + BINARY);
    EXPECT_FALSE(c->binary_out()) << "binary only once the client agrees";
}

// Commands leave the data without a trace, even between a CR and its LF: in CR, IAC F1h, LF the LF
// is still dropped. Inside a subnegotiation IAC IAC is a data byte, and IAC SE is what ends it.
TEST(LineCodec, TelnetInputGivesTheDoorDataAndThePeerItsReplies) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        // The expected "a\xff" and "b" are separate literals because b is a hex digit and would be
        // read as part of the escape. A compressed stream is skipped to its own end, after which
        // the "b" of the next read counts as typing again.
        std::string data, replies;
    } cases[] = {
        {"plain text", {"hello"}, "hello", ""},
        {"IAC IAC is one 0xFF",
         {"a" + IAC + IAC + "b"},
         "a\xff"
         "b",
         ""},
        {"IAC IAC split between reads",
         {"a" + IAC, IAC + "b"},
         "a\xff"
         "b",
         ""},
        {"CR LF is one CR", {"x\r\ny"}, "x\ry", ""},
        {"CR NUL is one CR", {"x\r" + NUL + "y"}, "x\ry", ""},
        {"CR LF split between reads", {"x\r", "\ny"}, "x\ry", ""},
        {"a bare CR and a bare LF stay", {"\rz\n"}, "\rz\n", ""},
        {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
        {"CR, a command, LF", {"\r" + IAC + "\xf1" + "\n"}, "\r", ""},
        {"NOP, AYT, GA and BRK are dropped",
         {"a" + IAC + "\xf1" + "b" + IAC + "\xf6" + IAC + "\xf9" + IAC + "\xf3" + "c"},
         "abc",
         ""},
        {"agreement to what we offered needs no answer",
         {IAC + DO + ECHO_ + IAC + DO + SGA + IAC + WILL + SGA + IAC + WILL + BINARY},
         "",
         ""},
        {"an option we do not have is refused",
         {IAC + DO + TTYPE + IAC + WILL + NAWS},
         "",
         IAC + WONT + TTYPE + IAC + DONT + NAWS},
        {"the client may not echo for us", {IAC + WILL + ECHO_}, "", IAC + DONT + ECHO_},
        {"a subnegotiation is taken out whole",
         {"a" + IAC + SB + TTYPE + NUL + "VT100" + IAC + SE + "b"},
         "ab",
         ""},
        {"IAC IAC inside a subnegotiation",
         {IAC + SB + NAWS + NUL + "P" + IAC + IAC + "\x19" + IAC + SE + "q"},
         "q",
         ""},
        {"a compressed stream the door never agreed to is no typing",
         {"a" + IAC + SB + COMPRESS2 + IAC + SE + kDeflated, "b"},
         "ab",
         ""},
        {"nor are the commands in it: they get no answer",
         {"a" + IAC + SB + COMPRESS2 + IAC + SE + kDeflatedCommands, "b"},
         "ab",
         ""},
        {"a subnegotiation split between reads",
         {IAC + SB + TTYPE, NUL + "ANSI" + IAC, SE + "r"},
         "r",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto codec = line_make_telnet_codec();
        std::string offer, data, replies;
        // The offers go into a string of their own, so replies holds nothing but answers. They
        // must come first, since agreement stays unanswered as the response to an offer.
        codec->start(&offer);
        decode(*codec, c.chunks, &data, &replies);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(replies, c.replies);
    }
}

TEST(LineCodec, TelnetOutputDoublesIacAndPadsCrUntilBinaryIsAgreed) {
    struct Case {
        const char* what;
        // These bytes are decoded before the door writes anything, as they settle whether binary
        // is on. An empty string leaves the codec as it was after its offers.
        std::string client;  // what the client said first
        // Doubling FFh holds in both modes, while a NUL after CR is added without binary alone. So
        // "\r\xff" becomes CR NUL IAC IAC once the client has taken its DO BINARY back.
        std::string door, wire;
        // What binary_out must report after the client's bytes: DO BINARY turns it on and a later
        // DONT BINARY turns it off again.
        bool binary;
    } cases[] = {
        {"0xFF doubled", "",
         "a\xff"
         "b",
         "a\xff\xff"
         "b",
         false},
        {"a run of 0xFF", "", "\xff\xff\xff", IAC + IAC + IAC + IAC + IAC + IAC, false},
        {"a bare CR is CR NUL", "", "\r", "\r" + NUL, false},
        {"the door's LF CR", "", "hi\n\r", "hi\n\r" + NUL, false},
        {"binary agreed: CR as it is", IAC + DO + BINARY, "\r\n\xff", "\r\n\xff\xff", true},
        {"binary given up again", IAC + DO + BINARY + IAC + DONT + BINARY, "\r\xff",
         "\r" + NUL + IAC + IAC, false},
        {"the door's output while a client's unasked stream is still open",
         IAC + SB + COMPRESS2 + IAC + SE + kDeflatedCommands.substr(0, 10), "hi", "hi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto codec = line_make_telnet_codec();
        std::string offer, data, replies;
        codec->start(&offer);
        decode(*codec, {c.client}, &data, &replies);
        EXPECT_EQ(codec->binary_out(), c.binary);
        EXPECT_EQ(encode(*codec, c.door), c.wire);
    }
}

TEST(LineCodec, EveryByteValueGoesOutOnceWithOnlyIacDoubled) {
    auto codec = line_make_telnet_codec();
    std::string offer, data, replies;
    codec->start(&offer);
    // Without binary the 0Dh in the run would get a NUL behind it, and the output would be 258
    // bytes instead of 257.
    decode(*codec, {IAC + DO + BINARY}, &data, &replies);
    std::string all, doubled;
    for (int b = 0; b < 256; ++b) all += char(b);
    // The first 255 codes, 00h to FEh, go out as they are, and the last one, FFh, twice.
    doubled = all.substr(0, 255) + IAC + IAC;
    EXPECT_EQ(encode(*codec, all), doubled);
    // A telnet reader gets every byte back.
    auto peer = line_make_telnet_codec();
    std::string back;
    decode(*peer, {doubled}, &back, &replies);
    EXPECT_EQ(back, all);
}

TEST(LineCodec, IdentityPassesEveryByteBothWays) {
    auto codec = line_make_identity_codec();
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string offer, data, replies;
    codec->start(&offer);
    decode(*codec, {all}, &data, &replies);
    // Joined into one check: this codec neither opens with offers nor answers anything, even
    // though the input contains FFh.
    EXPECT_EQ(offer + replies, "");
    EXPECT_EQ(data, all);
    EXPECT_EQ(encode(*codec, all), all);
}

}  // namespace
