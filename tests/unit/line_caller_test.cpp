// The caller's side of a line byte for byte: Enter folded, CP437 as UTF-8
// for all 256 codes and the glyph escape, the caller's UTF-8 good and bad,
// what TERM and the probe's answers decide, and the answers taken out of
// the caller's input; then the line itself over a simulated caller and over
// a socket with the probe run for real.
#include "platform/line/line_caller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/line/line_codec.h"
#include "platform/line/line_transport.h"
#include "platform/line/lines.h"
#include "support/escaped.h"
#include "support/sim_fixture.h"

namespace {

// A plain "\0" literal would convert to an empty string, because the conversion stops at the first
// zero byte. Building it by count gives a real one-byte string that survives being joined with +.
const std::string NUL(1, '\0');

// UTF-8 of a code point, written out here rather than taken from the code
// under test.
std::string utf8(uint32_t u) {
    std::string s;
    if (u < 0x80) {
        s += char(u);
    } else if (u < 0x800) {
        // Two bytes hold 11 bits, five in the lead and six in the tail: U+00A0 gives 0xC0 | 2 and
        // 0x80 | 0x20, so C2 A0.
        s += char(0xC0 | u >> 6);
        s += char(0x80 | (u & 0x3F));
    } else {
        // Three bytes end at U+FFFF and there is no four-byte branch, so callers must stay at or
        // below that. U+263B splits into 2, 18h and 3Bh and comes out as E2 98 BB.
        s += char(0xE0 | u >> 12);
        s += char(0x80 | (u >> 6 & 0x3F));
        s += char(0x80 | (u & 0x3F));
    }
    return s;
}

// Folding happens in place: s is a copy, f.fold rewrites it and returns how many bytes remain, and
// the leftover tail is cut off. The fold is passed by reference so that a CR at the end of one
// chunk is still remembered when the next chunk comes.
std::string fold(CallerEnterFold& f, std::string s) {
    size_t n = f.fold(reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s.substr(0, n);
}

// One decoder takes all the chunks, so a character split between them is still put together. No
// call marks the end of input, which is why the cases cut short put a further byte behind the
// broken sequence.
std::string decode(const std::vector<std::string>& chunks) {
    CallerUtf8Decoder d;
    std::string out;
    for (const std::string& c : chunks)
        d.feed(reinterpret_cast<const uint8_t*>(c.data()), c.size(), &out);
    return out;
}

// The encoder is new on every call. A NUL left waiting for its glyph code therefore cannot turn
// the first byte of the next call into a glyph.
std::string encode(const std::string& s) {
    CallerUtf8Encoder e;
    std::string out;
    e.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &out);
    return out;
}

// A CR takes at most one following NUL or LF with it, and any other byte ends the wait. In CR CR
// LF the second CR is a key of its own and the LF belongs to it, which leaves two CRs.
TEST(CallerLine, EnterIsOneKeyHoweverTheTerminalSendsIt) {
    struct Case {
        const char* what;
        // Each string stands for one read, so the split cases check that the fold remembers a CR
        // from one call to the next.
        std::vector<std::string> chunks;
        std::string keys;
    } cases[] = {
        {"CR alone", {"why\r"}, "why\r"},
        {"CR NUL", {"why\r" + NUL}, "why\r"},
        {"CR LF", {"why\r\n"}, "why\r"},
        {"CR, then NUL in the next read", {"why\r", NUL + "x"}, "why\rx"},
        {"CR, then LF in the next read", {"why\r", "\nx"}, "why\rx"},
        {"a lone LF and a lone NUL stay", {"a\nb" + NUL + "c"}, "a\nb" + NUL + "c"},
        {"LF CR keeps the LF", {"\n\r"}, "\n\r"},
        {"CR CR LF: two Enters", {"\r\r\n"}, "\r\r"},
        {"CR NUL NUL: the second NUL is a key", {"\r" + NUL + NUL}, "\r" + NUL},
        {"CR LF LF: the second LF is a key", {"\r\n\n"}, "\r\n"},
    };
    for (const Case& c : cases) {
        // A case may end with a CR still waiting for its partner, so the fold is not shared
        // between cases.
        CallerEnterFold f;
        std::string got;
        for (const std::string& chunk : c.chunks) got += fold(f, chunk);
        EXPECT_EQ(test_escaped(got), test_escaped(c.keys)) << c.what;
    }
}

TEST(CallerLine, EveryCp437CodeGoesOutAsItsUnicodeCharacter) {
    for (int b = 0; b < 256; ++b) {
        std::string code(1, char(b));
        // Control bytes are sent as they are; as glyphs, after NUL, they
        // are their pictures. FFh is the no-break space either way.
        uint32_t shown = b == 0xFF ? 0x00A0 : cp437_unicode(uint8_t(b));
        // The three outcomes for a byte without the escape: NUL sends nothing yet, codes up to 7Fh
        // go out raw, and higher ones as UTF-8. Code 81h is U+00FC and goes out as C3 BC.
        std::string sent = b == 0 ? "" : b < 0x80 ? code : utf8(shown);
        if (b == 0) {
            EXPECT_EQ(encode(code), "") << "a NUL waits for its glyph";
        } else {
            EXPECT_EQ(test_escaped(encode(code)), test_escaped(sent)) << "code " << b;
        }
        // For b = 0 this feeds NUL NUL, where the second NUL is the glyph's code and completes the
        // escape instead of opening another one.
        EXPECT_EQ(test_escaped(encode(NUL + code)), test_escaped(utf8(shown)))
            << "glyph of code " << b;
        // What goes out comes back as the same code, but for the control
        // pictures, which a caller cannot type as keys.
        if (b >= 0x80) {
            EXPECT_EQ(test_escaped(decode({sent})), test_escaped(code)) << "code " << b;
        }
    }
    // The escape covers one byte. The first 01h goes out raw and the second, after NUL, as a face.
    // The ESC after NUL becomes a left arrow, so the [0m behind it is plain text and no colour
    // command.
    EXPECT_EQ(test_escaped(encode("\x01" + NUL + "\x01" + NUL + "\x1b[0m")),
              test_escaped("\x01\xE2\x98\xBA\xE2\x86\x90[0m"));
    // A glyph split between two writes.
    CallerUtf8Encoder e;
    std::string out;
    // The first write ends on the NUL, so the encoder has to keep the open escape until the second
    // write brings the code 02h.
    e.feed(reinterpret_cast<const uint8_t*>(NUL.data()), 1, &out);
    e.feed(reinterpret_cast<const uint8_t*>("\x02"), 1, &out);
    EXPECT_EQ(test_escaped(out), test_escaped(utf8(0x263B)));
}

// A broken sequence costs one question mark, and the byte that breaks it is read afresh. In C3 C3
// BC the second C3 ends the first, giving "?", and then starts a character of its own: C3 BC is
// U+00FC, code 81h.
TEST(CallerLine, TheCallersUtf8ComesInAsCp437AndEachBadSequenceIsOneQuestionMark) {
    struct Case {
        const char* what;
        // A hex escape in a literal swallows all hex digits after it, so the text following one
        // here starts with a character that is no hex digit, such as r, x or z. New cases must do
        // the same or split the literal.
        std::vector<std::string> chunks;
        // Stray continuation bytes in a row share one question mark, as does a whole overlong or
        // five-byte form. FEh and FFh cannot belong to a sequence, so they count separately and
        // give two.
        std::string keys;
    } cases[] = {
        {"ASCII", {"Hello\r"}, "Hello\r"},
        {"two bytes: u umlaut", {"J\xC3\xBCrgen"}, "J\x81rgen"},
        {"e acute and a box line", {"\xC3\xA9\xE2\x95\x90"}, "\x82\xCD"},
        {"split between reads", {"J\xC3", "\xBCrgen"}, "J\x81rgen"},
        {"three bytes split twice", {"\xE2", "\x95", "\x90!"}, "\xCD!"},
        {"no-break space is FFh", {"\xC2\xA0"}, "\xFF"},
        {"no CP437 form: euro sign", {"\xE2\x82\xAC!"}, "?!"},
        {"no CP437 form: an emoji", {"\xF0\x9F\x98\x80!"}, "?!"},
        {"a control picture is no key", {"\xE2\x98\xBA"}, "?"},
        {"cut short by ASCII: the ASCII stays", {"\xC3x"}, "?x"},
        {"cut short by Enter", {"\xE2\x95\r"}, "?\r"},
        {"cut short by another lead byte", {"\xC3\xC3\xBC"}, "?\x81"},
        {"a lone continuation byte", {"a\x80z"}, "a?z"},
        {"a run of continuation bytes is one", {"a\x80\x80\x80z"}, "a?z"},
        {"a stray byte after a good character", {"\xC3\xBC\x80"}, "\x81?"},
        {"overlong slash, two bytes", {"\xC0\xAF/"}, "?/"},
        {"overlong NUL", {"\xC0\x80x"}, "?x"},
        {"overlong, three bytes", {"\xE0\x80\xAF"}, "?"},
        {"a surrogate", {"\xED\xA0\x80x"}, "?x"},
        {"past U+10FFFF", {"\xF4\x90\x80\x80x"}, "?x"},
        {"five-byte form", {"\xF8\x88\x80\x80\x80x"}, "?x"},
        {"FEh and FFh", {"\xFE\xFFx"}, "??x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test_escaped(decode(c.chunks)), test_escaped(c.keys)) << c.what;
}

TEST(CallerLine, TermAndTheProbesAnswersDecide) {
    struct TermCase {
        const char* term;
        // Auto means that TERM settles nothing, which is the result for an unset, empty or
        // unfamiliar name. The rows also show that case is ignored (ANSI-BBS) and that xterm need
        // not come first (screen.xterm).
        CallerCharset says;
    } terms[] = {
        {nullptr, CallerCharset::Auto},        {"", CallerCharset::Auto},
        {"ansi", CallerCharset::Cp437},        {"ANSI-BBS", CallerCharset::Cp437},
        {"pcansi", CallerCharset::Cp437},      {"syncterm", CallerCharset::Cp437},
        {"xterm", CallerCharset::Utf8},        {"xterm-256color", CallerCharset::Utf8},
        {"screen.xterm", CallerCharset::Utf8}, {"tmux-256color", CallerCharset::Utf8},
        {"vt100", CallerCharset::Auto},        {"dumb", CallerCharset::Auto},
    };
    for (const TermCase& t : terms)
        EXPECT_EQ(caller_charset_of_term(t.term), t.says) << (t.term ? t.term : "(unset)");

    // Builds an answer from the number of reports and the two cursor positions, before and after
    // the probe's character. Positions that were not reported are passed as 0.
    auto answer = [](int n, int r0, int c0, int r1, int c1) {
        CallerProbeAnswer a;
        a.answers = n;
        a.row[0] = r0;
        a.col[0] = c0;
        a.row[1] = r1;
        a.col[1] = c1;
        return a;
    };
    constexpr CallerCharset C = CallerCharset::Cp437, U = CallerCharset::Utf8,
                            A = CallerCharset::Auto;
    struct Case {
        const char* what;
        // This is the verdict already drawn from TERM, not the name itself.
        CallerCharset term;
        bool probed;
        CallerProbeAnswer a;
        // A probe outranks TERM. Columns 7 to 8 are one step and mean UTF-8; 7 to 9 are two and
        // mean 8-bit. A probe with any other outcome here, silence included, gives Cp437 even
        // under xterm. Without a probe TERM's verdict stands, and Auto becomes Cp437.
        CallerCharset decided;
        // "\b \b" blanks one column to the left and stays there, so it is repeated for each column
        // the cursor moved. If the move is unclear but the start is known, the erase jumps to the
        // start, writes two blanks and jumps back. Ten x's are a marker, expanded below.
        std::string erase;
    } cases[] = {
        {"one column: UTF-8", A, true, answer(2, 3, 7, 3, 8), U, "\b \b"},
        {"two columns: 8-bit", A, true, answer(2, 3, 7, 3, 9), C, "\b \b\b \b"},
        {"xterm's TERM, two columns: 8-bit", U, true, answer(2, 3, 7, 3, 9), C, "\b \b\b \b"},
        {"no answer", A, true, answer(0, 0, 0, 0, 0), C, std::string(10, 'x')},
        {"no answer, xterm's TERM", U, true, answer(0, 0, 0, 0, 0), C, std::string(10, 'x')},
        {"one answer only", A, true, answer(1, 3, 7, 0, 0), C, "\x1b[3;7H  \x1b[3;7H"},
        {"no move", A, true, answer(2, 3, 7, 3, 7), C, "\x1b[3;7H  \x1b[3;7H"},
        {"wrapped to the next row", A, true, answer(2, 3, 80, 4, 1), C, "\x1b[3;80H  \x1b[3;80H"},
        {"BBS terminal: no probe", C, false, answer(0, 0, 0, 0, 0), C, ""},
        {"xterm, a line that cannot be probed", U, false, answer(0, 0, 0, 0, 0), U, ""},
        {"nothing known, no probe", A, false, answer(0, 0, 0, 0, 0), C, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(caller_charset_decide(c.term, c.probed, c.a), c.decided) << c.what;
        // Without a probe nothing was printed, so there is nothing to erase and the erase column
        // of these rows is unused.
        if (!c.probed) continue;
        std::string erase = c.erase;
        // With no answer the cursor's place is unknown, and the erase goes back ten columns. The
        // socket test below counts the same case with CALLER_PROBE_BLANKS, so the two numbers must
        // agree.
        if (erase == std::string(10, 'x')) {
            erase.clear();
            for (int i = 0; i < 10; ++i) erase += "\b \b";
        }
        EXPECT_EQ(test_escaped(caller_probe_erase(c.a)), test_escaped(erase)) << c.what;
    }
}

// The filter counts complete cursor reports while the probe waits and still swallows those that
// come late, up to the number owed. Everything else must reach the keys in order, including other
// escape sequences such as an arrow key.
TEST(CallerLine, TheProbesAnswersAreTakenOutOfWhatTheCallerTypes) {
    struct Case {
        const char* what;
        std::vector<std::string> during, after;  // while the probe waits; afterwards
        // Counted before settle, so a late answer is not in it: "one on time, one late" expects 1
        // although both reports are swallowed.
        int answers;
        std::string keys;
    } cases[] = {
        {"two answers in one read", {"\x1b[3;7R\x1b[3;8R"}, {}, 2, ""},
        {"answers split anywhere", {"\x1b[3", ";7R\x1b", "[3;8R"}, {}, 2, ""},
        {"keys around the answers stay", {"a\x1b[3;7Rb\x1b[3;8Rc"}, {"d"}, 2, "abcd"},
        {"a garbled answer is no key", {"\x1b[;R\x1b[5R"}, {"x"}, 0, "x"},
        {"late answers are no keys", {}, {"\x1b[3;7R", "hi\x1b[3;8Rho"}, 0, "hiho"},
        {"one on time, one late", {"\x1b[3;7R"}, {"\x1b[3;9Rz"}, 1, "z"},
        {"after the owed answers a report is the caller's",
         {},
         {"\x1b[1;1R\x1b[1;1R\x1b[2;2R"},
         0,
         "\x1b[2;2R"},
        {"an arrow key after the probe stays", {}, {"\x1b[A"}, 0, "\x1b[A"},
        {"ESC and a letter stay", {"\x1bx"}, {"\x1by"}, 0, "\x1bx\x1by"},
        {"ESC ESC then an answer", {"\x1b\x1b[3;7R"}, {}, 1, "\x1b"},
    };
    for (const Case& c : cases) {
        CallerReplyFilter f;
        f.start(0);
        std::string keys;
        for (const std::string& s : c.during)
            f.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 0, &keys);
        EXPECT_EQ(f.answer().answers, c.answers) << c.what;
        // The second argument is the number of reports still owed, two less those received. With
        // none received, two late reports are swallowed and a third, "\x1b[2;2R", passes as the
        // caller's own.
        f.settle(5000000, 2 - f.answer().answers);
        for (const std::string& s : c.after)
            f.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 1000, &keys);
        // The time lies past the 5000000 given to settle, so bytes still held as the possible
        // start of a report must come out and the filter must be inactive afterwards.
        f.release_stale(6000000, &keys);
        EXPECT_EQ(test_escaped(keys), test_escaped(c.keys)) << c.what;
        EXPECT_FALSE(f.active()) << c.what;
    }
    // An ESC the caller pressed is held only as long as a reply takes.
    CallerReplyFilter f;
    f.start(0);
    f.settle(5000000, 2);
    std::string keys;
    // A lone ESC could be the first byte of a late report, so it is held back rather than passed
    // on at once.
    f.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000, &keys);
    EXPECT_EQ(keys, "");
    f.release_stale(100000, &keys);
    EXPECT_EQ(keys, "") << "a reply's bytes may still be on the way";
    // The ESC arrived at 1000. It is still held at 100000 and let go at 300000, long before the
    // 5000000 of settle, so it is the age of the held byte that frees it.
    f.release_stale(300000, &keys);
    EXPECT_EQ(keys, "\x1b");
}

class CallerLineOnSim : public SimPcTest {
protected:
    // The raw pointer is taken before the move, because sim is empty afterwards. The test plays
    // the caller through it, and must keep the returned line alive as long as it does.
    std::unique_ptr<PcLine> make(CallerCharset charset) {
        auto sim = std::make_unique<SimLine>(&host);
        caller = sim.get();
        return pc_make_caller_line(std::move(sim), charset, nullptr);
    }
    // Reads until a read returns 0. The buffer is small on purpose of the loop, so longer input
    // simply takes several rounds.
    std::string read_all(PcLine& line) {
        std::string got;
        uint8_t buffer[16];
        while (size_t n = line.read(buffer, sizeof buffer))
            got.append(reinterpret_cast<char*>(buffer), n);
        return got;
    }
    SimLine* caller = nullptr;
};

TEST_F(CallerLineOnSim, Cp437PassesTheBytesAndFoldsEnter) {
    auto line = make(CallerCharset::Cp437);
    EXPECT_FALSE(line->unicode());
    // The CR LF is folded here too, but C3 BC stays two separate codes. The last NUL follows BCh
    // and not a CR, so it is a key and stays.
    caller->send("J\x81rgen\r\n\xC3\xBC" + NUL);
    EXPECT_EQ(test_escaped(read_all(*line)), test_escaped("J\x81rgen\r\xC3\xBC" + NUL));
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    // All 256 codes must go out unchanged: in this charset NUL opens no glyph escape, and the
    // folding of Enter does not touch output.
    line->write(reinterpret_cast<const uint8_t*>(all.data()), all.size());
    EXPECT_EQ(caller->sent, all);
}

TEST_F(CallerLineOnSim, Utf8BothWays) {
    auto line = make(CallerCharset::Utf8);
    EXPECT_TRUE(line->unicode());
    // The NUL disappears with the CR before it, and the C3 waits in the decoder, so the first read
    // ends at the CR.
    caller->send("J\xC3\xBCrgen\r" + NUL + "\xC3");
    EXPECT_EQ(test_escaped(read_all(*line)), test_escaped("J\x81rgen\r"));
    // A9 completes the waiting C3 to an e acute, code 82h. FFh is valid nowhere in UTF-8 and
    // becomes a question mark.
    caller->send("\xA9\xFF\r\n");
    EXPECT_EQ(test_escaped(read_all(*line)), test_escaped("\x82?\r"))
        << "the split character whole";
    // Box characters turn into three bytes apiece, while the colour command and the newline pass
    // as they are. NUL and 01h together make one face.
    const std::string door = "\xC9\xCD\xBB \x1b[0;1;37;40m" + NUL + "\x01\n";
    line->write(reinterpret_cast<const uint8_t*>(door.data()), door.size());
    EXPECT_EQ(test_escaped(caller->sent),
              test_escaped("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \x1b[0;1;37;40m"
                           "\xE2\x98\xBA\n"));
}

// The probe over a socket: the terminal's side is the test's end of it,
// with its answers (or none) already written when the door asks.
TEST(CallerLineProbe, AnswersOnASocketDecideAndNothingStrayReachesTheDoor) {
    struct Case {
        const char* what;
        const char* term;
        // The "ok" behind the reports stands for the caller's typing and is what the door should
        // read.
        std::string answer;
        bool utf8;
        // Two values are markers: an empty string means that all the probe's blanks are erased,
        // and "-" that nothing is sent, not even the probe.
        std::string erase;
    } cases[] = {
        {"UTF-8 terminal", nullptr, "\x1b[3;7R\x1b[3;8Rok", true, "\b \b"},
        {"8-bit terminal", "xterm", "\x1b[3;7R\x1b[3;9Rok", false, "\b \b\b \b"},
        {"silent terminal", nullptr, "", false, ""},
        {"BBS terminal: not asked", "ansi-bbs", "ok", false, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        if (!c.answer.empty()) {
            // The answers are written before the line is made, because making it runs the probe
            // and this single thread could not answer meanwhile.
            ASSERT_EQ(write(sv[1], c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
        }
        // The identity codec changes no byte, so what the socket carries is exactly what the
        // caller's line wrote.
        auto inner = pc_make_line_of(line_make_fd_transport(sv[0], sv[0], true, false),
                                     line_make_identity_codec());
        auto line = pc_make_caller_line(std::move(inner), CallerCharset::Auto, c.term, 100);
        EXPECT_EQ(line->unicode(), c.utf8);
        line->flush();
        char got[256];
        // When the terminal is not asked nothing has been sent, and a blocking recv would hang.
        // Here it returns -1, which the next line turns into an empty string.
        ssize_t n = recv(sv[1], got, sizeof got, MSG_DONTWAIT);
        std::string sent(got, n > 0 ? size_t(n) : 0);
        std::string expected;
        if (c.erase != "-") {
            expected = std::string(CALLER_PROBE, CALLER_PROBE_SIZE);
            std::string erase = c.erase;
            if (erase.empty())
                for (int i = 0; i < CALLER_PROBE_BLANKS; ++i) erase += "\b \b";
            expected += erase;
        }
        EXPECT_EQ(test_escaped(sent), test_escaped(expected));
        std::string keys;
        uint8_t buffer[16];
        // Stops at two keys, the length of "ok". The silent case runs all 50 rounds, about 100 ms
        // of sleeping, which gives a stray byte time to show up.
        for (int i = 0; i < 50 && keys.size() < 2; ++i) {
            size_t k = line->read(buffer, sizeof buffer);
            keys.append(reinterpret_cast<char*>(buffer), k);
            if (!k) usleep(2000);
        }
        EXPECT_EQ(keys, c.answer.empty() ? "" : "ok");
        close(sv[1]);
    }
}

}  // namespace
