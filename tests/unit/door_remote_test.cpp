// Key input and the DOS shell in a remote session: the carrier, the receive
// ring beside the local keyboard, and what the caller's terminal receives.
#include <cstring>
#include <vector>

#include "comm/com.h"
#include "door/door_chat.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "platform/host/host_sim.h"
#include "screen/scr.h"
#include "support/door_fixture.h"
#include "support/vterm_screen.h"

namespace {

class DoorRemote : public DoorRemoteSimTest<> {
protected:
    // What the caller received since the last call.
    std::string received() {
        pc_delay(50);  // the transmitter drains
        std::string s = caller.sent.substr(seen_);
        seen_ = caller.sent.size();
        return s;
    }
    size_t seen_ = 0;
};

}  // namespace

TEST_F(DoorRemote, CallerBytesAreKeysAndTheLocalKeyboardComesFirst) {
    caller.send("c");
    EXPECT_EQ(door_key_pressed(), 1);
    EXPECT_EQ(door_get_key(), 'c');
    caller.send("r");
    host.type("l");
    EXPECT_EQ(door_get_key(), 'l');
    EXPECT_EQ(door_get_key(), 'r');
    EXPECT_EQ(door_key_pressed(), 0);
    caller.send("\xE9");
    EXPECT_EQ(door_get_key(), 0xE9) << "a byte is 0-255, never negative";
}

TEST_F(DoorRemote, ALostCarrierEndsTheDoorSilentlyBeforeOrDuringTheWait) {
    caller.dcd_line = false;
    EXPECT_EQ(PROGRAM_END_CODE(door_get_key()), 0);
    EXPECT_EQ(seconds(), 0.0) << "no pause, no message";

    caller.dcd_line = true;
    received();
    host.on_wait = [this] {
        if (host.clock_us > 30'000'000) caller.dcd_line = false;
    };
    EXPECT_EQ(PROGRAM_END_CODE(door_get_key()), 0);
    EXPECT_NEAR(seconds(), 30.0, 0.2);
    EXPECT_EQ(received(), "");
}

// Waits that read no key watch the carrier too: a caller who hangs up while
// nobody types is noticed within a fraction of a second.
TEST_F(DoorRemote, AHangUpEndsEveryWaitThatReadsNoKey) {
    struct Case {
        const char* what;
        void (*wait)();
    } cases[] = {
        {"split-screen chat",
         [] {
             DoorSession.ansi = 1;
             door_chat();
         }},
        {"line chat",
         [] {
             DoorSession.ansi = 0;
             door_chat();  // the ANSI probe finds no answer: three seconds
         }},
        {"a pause", [] { door_pause(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        caller.dcd_line = true;
        int64_t hang_up_at = host.clock_us + 5'000'000;
        host.on_wait = [this, hang_up_at] {
            if (host.clock_us >= hang_up_at) caller.dcd_line = false;
            if (host.clock_us > hang_up_at + 60'000'000) throw SimRanTooLong();
        };
        EXPECT_EQ(PROGRAM_END_CODE(c.wait()), 0);
        EXPECT_GE(host.clock_us, hang_up_at);
        EXPECT_LE(host.clock_us, hang_up_at + 200'000);
    }
}

TEST_F(DoorRemote, TheExpiryMessagesReachTheCallerToo) {
    DoorSession.time_limit = 0;
    EXPECT_EQ(PROGRAM_END_CODE(door_get_key()), 0);
    std::string got = received();
    EXPECT_NE(got.find("\n\rSorry, your time has expired!\n\r"), std::string::npos) << got;
}

TEST_F(DoorRemote, AnEchoedLineEndsWithLineFeedThenReturn) {
    char line[20];
    caller.send("hi\bo\r");
    door_get_line(line, sizeof line);
    EXPECT_STREQ(line, "ho");
    EXPECT_EQ(received(), "hi\b \bo\n\r");
}

// A line that knows whether what was written to it has been sent on.
struct FlushedLine : SimLine {
    using SimLine::SimLine;
    void write(const uint8_t* data, size_t size) override {
        SimLine::write(data, size);
        unflushed += size;
    }
    void flush() override {
        SimLine::flush();
        unflushed = 0;
    }
    size_t unflushed = 0;
};

class DoorEchoOrder : public DoorRemoteSimTest<FlushedLine> {};

// The caller's echo never waits for the sysop's screen: whenever the local
// screen is drawn, every byte the caller was sent is already on its way,
// for a typed key and for a backspace alike, while the frame clock falls
// due between keys.
TEST_F(DoorEchoOrder, TheCallersEchoGoesOutBeforeTheSysopsScreenIsDrawn) {
    struct Frame {
        std::string sent;
        size_t unflushed;
        uint8_t under_cursor, before_cursor;
    };
    std::vector<Frame> frames;
    host.on_present = [&] {
        int at = (host.cursor_row0 * 80 + host.cursor_col0) * 2;
        frames.push_back({caller.sent, caller.unflushed, host.screen[size_t(at)],
                          at >= 2 ? host.screen[size_t(at - 2)] : uint8_t(0)});
    };
    pc_delay(50);
    caller.sent.clear();
    for (int i = 1; i <= 6; ++i) caller.send_at(host.clock_us + i * 40000, i % 2 ? "q" : "\b");
    caller.send_at(host.clock_us + 7 * 40000, "\r");
    char line[20];
    door_get_line(line, sizeof line);
    ASSERT_FALSE(frames.empty());
    int typed = 0, erased = 0;
    for (const Frame& f : frames) {
        EXPECT_EQ(f.unflushed, 0u) << "the screen was drawn before the caller's bytes went";
        size_t qs = 0, rubs = 0;
        for (size_t at = f.sent.find('q'); at != std::string::npos; at = f.sent.find('q', at + 1))
            ++qs;
        for (size_t at = f.sent.find("\b \b"); at != std::string::npos;
             at = f.sent.find("\b \b", at + 1))
            ++rubs;
        if (f.before_cursor == 'q') {
            ++typed;
            EXPECT_GT(qs, rubs) << "the q shown locally had not reached the caller";
        } else if (f.under_cursor == ' ' && qs > 0) {
            ++erased;
            EXPECT_EQ(qs, rubs) << "the backspace shown locally had not reached the caller";
        }
    }
    EXPECT_GE(typed, 3);
    EXPECT_GE(erased, 3);
}

// A slow line: it takes a few bytes between two waits of the door.
struct SlowLine : SimLine {
    using SimLine::SimLine;
    bool can_write() override { return room > 0; }
    void write(const uint8_t* data, size_t size) override {
        SimLine::write(data, size);
        room -= int(size);
    }
    int room = 0;
};

class DoorSlowLine : public DoorRemoteSimTest<SlowLine> {};

// While a slow line takes a long text, the sysop's screen is drawn at the
// frames' rate, not at every wait for the line; when the text ends and the
// door waits for a key, its last frame is drawn at once.
TEST_F(DoorSlowLine, FramesKeepTheirRateWhileALineTakesAStreamAndTheLastComesAtThePause) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a long text\n";
    int waits = 0;
    host.on_wait = [&] {
        ++waits;
        caller.room = 512;
    };
    std::vector<int64_t> frames;
    host.on_present = [&] { frames.push_back(host.clock_us); };
    door_write(text.data(), text.size());
    int64_t ended = host.clock_us;
    caller.room = 1 << 20;
    size_t during = frames.size();
    EXPECT_GT(waits, 100) << "the line held the text up";
    EXPECT_GT(during, 5u);
    for (size_t i = 1; i < during; ++i)
        EXPECT_GE(frames[i] - frames[i - 1], 16000) << "frame " << i << " came too soon";
    caller.send_at(host.clock_us + 500000, "x");
    EXPECT_EQ(door_get_key(), 'x');
    ASSERT_GT(frames.size(), during);
    EXPECT_EQ(frames[during], ended) << "the pause's frame waited";
    EXPECT_EQ(row_text(22, 1, 24), "line 2999 of a long text");
}

TEST_F(DoorRemote, TheCallerIsToldOfTheShellBeforeItStarts) {
    std::string sent_before_shell;
    int flushes_before = 0, flushes_in_shell = 0;
    host.on_program = [&] {
        sent_before_shell = caller.sent;
        flushes_in_shell = caller.flushes;
    };
    received();
    flushes_before = caller.flushes;
    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    EXPECT_NE(sent_before_shell.find("Your sysop has dropped to DOS.....\n\r"), std::string::npos);
    EXPECT_GT(flushes_in_shell, flushes_before)
        << "sent on the line, not held while the shell runs";
}

TEST_F(DoorRemote, AfterTheShellTheCallerSeesTheirScreenAgainInItsColours) {
    door_set_color(14, 1);
    door_printf("Blue line\n");
    door_set_color(12, 0);
    door_printf("Red");
    std::vector<uint8_t> before(4000);
    scr_save(1, 1, 25, 80, before.data());
    caller.send_at(host.clock_us + 1000, "typed during the shell");
    host.on_program = [this] { host.clock_us += 5'000'000; };

    host.press(kKeyAltD);
    EXPECT_EQ(door_sysop_key(), 0);
    std::string all = received();
    size_t start = all.find("\n\rYour sysop");
    ASSERT_NE(start, std::string::npos);
    std::string got = all.substr(start);
    // The caller's terminal shows what it showed before, in its colours.
    // The reference terminal, like today's, does not home on a clear: the
    // door's own home puts the rows back in their places.
    VtermScreen term(24, 80);
    term.feed(all);
    EXPECT_EQ(term.row_text(0).substr(0, 10), "Blue line ");
    // In ANSI's numbering: yellow is 3, blue 4, red 1.
    EXPECT_EQ(term.cell(0, 0).fg % 8, 3);
    EXPECT_EQ(term.cell(0, 0).bg, 4);
    EXPECT_EQ(term.row_text(1).substr(0, 4), "Red ");
    EXPECT_EQ(term.cell(1, 0).fg % 8, 1);
    EXPECT_EQ(term.cursor_row(), 1);
    EXPECT_EQ(term.cursor_col(), 3);
    // Told first, then the screen cleared, then rows 1-23 sent back.
    size_t told = got.find("\n\rYour sysop has dropped to DOS.....\n\r");
    size_t cleared = got.find("\x1B[2J");
    size_t blue = got.find("Blue line");
    ASSERT_NE(told, std::string::npos) << got;
    ASSERT_NE(cleared, std::string::npos) << got;
    ASSERT_NE(blue, std::string::npos) << got;
    EXPECT_LT(told, cleared);
    EXPECT_LT(cleared, blue);
    // 80 characters a row for rows 1-22 and 78 for row 23, the colour
    // sequences between them.
    size_t printable = 0;
    for (size_t i = cleared + 4; i < got.size(); ++i) {
        if (got[i] == 0x1B) {
            while (i < got.size() && got[i] != 'm' && got[i] != 'H') ++i;
            continue;
        }
        ++printable;
    }
    EXPECT_GE(printable, 22u * 80 + 78);
    // The local screen mirrors it: rows 1-22 as before, cursor and colour back.
    std::vector<uint8_t> after(4000);
    scr_save(1, 1, 25, 80, after.data());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 22 * 160, after.begin()));
    EXPECT_EQ(pc_cursor_get().row0, 1);
    EXPECT_EQ(pc_cursor_get().col0, 3);
    EXPECT_EQ(scr_fg, 12);
    EXPECT_EQ(scr_bg, 0);
    // What the caller typed meanwhile waited for the door.
    char line[40];
    caller.send("\r");
    EXPECT_STREQ(door_get_line(line, sizeof line), "typed during the shell");
}
