// Chat mode: the split screen with its frame, word wrap, scrolling halves and
// restore, and the line chat for terminals without ANSI.
#include "door/door_chat.h"

#include <cstring>
#include <vector>

#include "door/door_input.h"
#include "door/door_output.h"
#include "screen/scr.h"
#include "support/com_fixture.h"
#include "support/door_fixture.h"

namespace {

constexpr uint16_t kEsc = 0x011B;

// door_chat() does not return until the chat ends, so a test puts keys and a screen copy on the
// simulated clock first, runs the chat, then checks the copy for what stood there meanwhile and
// the live screen for what was restored.
class ChatTest : public SimComTest {
protected:
    void SetUp() override {
        SimComTest::SetUp();
        ComSession.baud_rate = 0;
        sim_start_session_clock();
        scr_init();
    }
    // The screen as it was once the clock reached `at_us`.
    void snapshot_at(int64_t at_us) {
        snap_at_ = at_us;
        host.on_wait = [this] {
            // The copy is taken once, at the first wait at or after the time. A test that runs two
            // chats must empty snap_ in between, or it would check the old copy.
            if (snap_.empty() && host.clock_us >= snap_at_) {
                const uint8_t* v = pc_video_memory(0xB800);
                snap_.assign(v, v + 4000);
            }
        };
    }
    std::string snap_row(int row, int col = 1, int n = 80) {
        std::string s;
        // Rows and columns count from 1; row 11, column 33 is ((10 * 80) + 32) * 2 = 1664, with
        // its attribute in the byte after.
        for (int c = col; c < col + n; ++c) s += char(snap_[((row - 1) * 80 + c - 1) * 2]);
        return s;
    }
    uint8_t snap_attr(int row, int col) { return snap_[((row - 1) * 80 + col - 1) * 2 + 1]; }
    // Sysop keys now, ESC one second later, the screen seen half-way.
    void sysop_chat(const std::string& keys) {
        host.type(keys);
        host.key_at(host.clock_us + 1000000, kEsc);
        snapshot_at(host.clock_us + 500000);
        door_chat();
    }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    int64_t snap_at_ = 0;
    std::vector<uint8_t> snap_;
};

}  // namespace

TEST_F(ChatTest, SplitScreenDrawsItsFrameAndRestoresTheScreenAfterEsc) {
    door_set_color(14, 1);
    door_printf("Before the chat");
    sysop_chat("Hi there");
    ASSERT_FALSE(snap_.empty());
    EXPECT_EQ(snap_row(1, 1, 8), "Hi there");
    EXPECT_EQ(snap_attr(1, 1), 0x0F);
    EXPECT_EQ(snap_row(11, 1, 32), std::string(32, '\xCD'));
    EXPECT_EQ(snap_row(11, 33, 13), "[ Chat Mode ]");
    EXPECT_EQ(snap_attr(11, 1), 0x0E);
    EXPECT_EQ(snap_attr(11, 33), 0x0E);
    // The title takes columns 34 to 44 in its own colour; the brackets at 33 and 45 share the
    // bar's. 32 + 13 + 35 columns make up the 80.
    EXPECT_EQ(snap_attr(11, 34), 0x0A);
    EXPECT_EQ(snap_attr(11, 45), 0x0E);
    EXPECT_EQ(snap_row(11, 46, 35), std::string(35, '\xCD'));

    EXPECT_EQ(DoorSession.chat_active, 0);
    EXPECT_EQ(row_text(1, 1, 15), "Before the chat");
    EXPECT_EQ(cell_attr(1, 1), 0x1E);
    EXPECT_EQ(trimmed(row_text(11)), "");
    EXPECT_EQ(scr_fg, 14);
    EXPECT_EQ(scr_bg, 1);
    EXPECT_EQ(scr_cursor_row(), 1);
    EXPECT_EQ(scr_cursor_col(), 16);
}

TEST_F(ChatTest, TypingWrapsAtColumnEighty) {
    // In the second case the space is key 76, abc fills columns 77 to 79, and the d, key 80, takes
    // abc down with it. In the last one the first backspace finds column 1, the second removes the
    // b, and ac remains.
    struct Case {
        std::string keys;
        std::string row1, row2;
    } cases[] = {
        // No space: the 80th key starts the next row.
        {std::string(79, 'a') + "b", std::string(79, 'a'), "b"},
        // A word that would cross column 80 moves down with the key.
        {std::string(75, 'x') + " abcd", std::string(75, 'x'), "abcd"},
        // A space at column 79 starts a new row and is not written.
        {std::string(78, 'x') + " y", std::string(78, 'x'), "y"},
        // Backspace at column 1 does nothing; elsewhere it erases one.
        {"\bab\bc", "ac", ""},
    };
    for (const Case& c : cases) {
        // Keys must be at least five long, as the last case just is; with fewer, the unsigned
        // subtraction would wrap and substr() throw.
        SCOPED_TRACE(c.keys.substr(c.keys.size() - 5));
        // Each case needs a new clock, keyboard and screen, so the fixture is taken down and set
        // up by hand around a new host.
        TearDown();
        host = SimHost();
        snap_.clear();
        SetUp();
        sysop_chat(c.keys);
        ASSERT_FALSE(snap_.empty());
        EXPECT_EQ(trimmed(snap_row(1)), c.row1);
        EXPECT_EQ(trimmed(snap_row(2)), c.row2);
    }
}

TEST_F(ChatTest, TheSysopsEleventhRowScrollsOnlyTheUpperHalf) {
    std::string keys;
    for (int i = 1; i <= 10; ++i) keys += "line" + std::to_string(i) + "\r";
    sysop_chat(keys + "next");
    ASSERT_FALSE(snap_.empty());
    // The tenth Enter would move onto the bar in row 11. Instead the upper half moves up by six:
    // line7 to line10 land on rows 1 to 4, and typing goes on in row 5.
    EXPECT_EQ(trimmed(snap_row(1)), "line7");
    EXPECT_EQ(trimmed(snap_row(4)), "line10");
    EXPECT_EQ(trimmed(snap_row(5)), "next");
    for (int row = 6; row <= 10; ++row) EXPECT_EQ(trimmed(snap_row(row)), "") << row;
    EXPECT_EQ(snap_row(11, 33, 13), "[ Chat Mode ]");
}

TEST_F(ChatTest, TheCallerTypesInTheLowerHalfAndCannotEndTheChat) {
    ComSession.baud_rate = 38400;
    open_port(1);
    std::string lines;
    for (int i = 1; i <= 10; ++i) lines.append("c").append(std::to_string(i)).append("\r");
    // Esc and "end" are separate literals because \x would take the e as another hex digit. From
    // the caller the Esc is mere text; the sysop's, two seconds in, ends the chat.
    caller().send(lines +
                  "\x1b"
                  "end");
    host.key_at(host.clock_us + 2000000, kEsc);
    snapshot_at(host.clock_us + 1000000);
    door_chat();
    ASSERT_FALSE(snap_.empty());
    EXPECT_EQ(trimmed(snap_row(12)), "c7");
    EXPECT_EQ(trimmed(snap_row(15)), "c10");
    EXPECT_EQ(trimmed(snap_row(16)),
              "\x1b"
              "end");
    EXPECT_EQ(snap_attr(12, 1), 0x0B);
    EXPECT_EQ(trimmed(snap_row(1)), "");
    // The caller saw the frame too.
    EXPECT_NE(caller().sent.find("\x1b[11;33H[\x1b[0;1;32;40m Chat Mode "), std::string::npos);
}

TEST_F(ChatTest, WhatTheCallerTypesStaysInTheCallersHalf) {
    // Escape sequences typed by the caller are shown, not obeyed: the
    // frame and the sysop's half stay as they are, on every sysop screen.
    ComSession.baud_rate = 38400;
    open_port(1);
    host.type("here");
    // Obeyed, this would clear the screen, write in the sysop's rows and wipe the bar. Its 45
    // characters fit one row, so no wrap disturbs the comparison below.
    const std::string forged = "hi \x1b[2J\x1b[3;5HSYSOP SAYS: I AM AWAY\x1b[11;1H\x1b[K\x01";
    caller().send(forged);
    host.key_at(host.clock_us + 2000000, kEsc);
    snapshot_at(host.clock_us + 1000000);
    door_chat();
    ASSERT_FALSE(snap_.empty());
    EXPECT_EQ(snap_row(11, 33, 13), "[ Chat Mode ]");
    EXPECT_EQ(snap_row(11, 1, 32), std::string(32, '\xCD'));
    EXPECT_EQ(trimmed(snap_row(1)), "here");
    for (int row = 2; row <= 10; ++row) EXPECT_EQ(trimmed(snap_row(row)), "") << row;
    EXPECT_EQ(trimmed(snap_row(12)), forged) << "the caller's half shows what was typed";
    EXPECT_EQ(snap_attr(12, 4), 0x0B);
    EXPECT_NE(caller().sent.find(forged), std::string::npos) << "the caller's own echo as typed";
}

TEST_F(ChatTest, ATerminalWithoutAnsiGetsTheLineChat) {
    ComSession.baud_rate = 38400;
    DoorSession.ansi = 0;
    open_port(1);
    caller().send_at(host.clock_us + 4000000, "hello\r");
    host.key_at(host.clock_us + 5000000, SimHost::ascii_key('S'));
    host.key_at(host.clock_us + 6000000, kEsc);
    door_chat();
    const std::string& out = caller().sent;
    size_t entered = out.find("\n\rChat mode entered..........\n\r");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_EQ(out.compare(0, 4, "\x1b[6n"), 0) << "the ANSI query comes first";
    // Each search starts at the previous match, so the order is checked too: opening line,
    // caller's text, sysop's key, closing line.
    size_t hello = out.find("hello\n\r\n\r", entered);
    EXPECT_NE(hello, std::string::npos);
    EXPECT_NE(out.find("S\n\rChat mode ended..........\n\r", hello), std::string::npos);
    EXPECT_EQ(out.find("\x1b[0"), std::string::npos) << "no colour without ANSI";
    EXPECT_EQ(DoorSession.chat_active, 0);
}

TEST_F(ChatTest, LineChatWrapsTheLastWordAtColumnEighty) {
    DoorSession.ansi = 0;
    // A local session reports ANSI, so use a line chat directly.
    for (int i = 0; i < 75; ++i) door_put_char('w');
    door_put_char(' ');
    door_puts("abc");
    // 75 + 1 + 3 characters leave the cursor at column 80, where the next one must wrap; anywhere
    // else the test would prove nothing.
    ASSERT_EQ(scr_cursor_col(), 80);
    door_chat_line_put('d');
    EXPECT_EQ(trimmed(row_text(1)), std::string(75, 'w'));
    EXPECT_EQ(row_text(2, 1, 4), "abcd");
}

TEST_F(ChatTest, F10StartsTheChatButNotASecondOne) {
    host.press(0x4400);  // F10 at the door's key wait
    host.press(0x4400);  // and again inside the chat: ignored
    host.type("x");
    host.key_at(host.clock_us + 1000000, kEsc);
    host.key_at(host.clock_us + 2000000, SimHost::ascii_key('k'));
    snapshot_at(host.clock_us + 500000);
    // The whole chat runs inside this call. F10 is not handed back as a key, and the k, due a
    // second after the Esc, is what the wait returns.
    EXPECT_EQ(door_get_key(), 'k');
    ASSERT_FALSE(snap_.empty());
    EXPECT_EQ(snap_row(11, 33, 13), "[ Chat Mode ]");
    EXPECT_EQ(trimmed(snap_row(1)), "x");
    EXPECT_EQ(DoorSession.chat_active, 0);
}

TEST_F(ChatTest, ATerminalThatAnswersTheProbeGetsTheSplitScreenDrawnInPlace) {
    // The drop file said no ANSI; the caller's terminal (or the local
    // screen) answers the position query, so the frame is positioned.
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        DoorSession.ansi = 0;
        snap_.clear();
        // The remote pass must come second: the speed and open port it sets would still be there
        // for a later local pass.
        if (remote) {
            ComSession.baud_rate = 38400;
            open_port(1);
            // The answer, then a second of quiet before the chat starts.
            caller().send_at(host.clock_us + 100000, "\x1b[5;1R");
            host.key_at(host.clock_us + 2000000, SimHost::ascii_key('h'));
            host.key_at(host.clock_us + 2000000, SimHost::ascii_key('i'));
            host.key_at(host.clock_us + 3000000, kEsc);
            snapshot_at(host.clock_us + 2500000);
            door_chat();
        } else {
            sysop_chat("hi");
        }
        ASSERT_FALSE(snap_.empty());
        EXPECT_EQ(snap_row(1, 1, 2), "hi");
        EXPECT_EQ(snap_row(11, 1, 32), std::string(32, '\xCD'));
        EXPECT_EQ(snap_row(11, 33, 13), "[ Chat Mode ]");
        EXPECT_EQ(snap_attr(11, 34), 0x0A);
        EXPECT_EQ(trimmed(snap_row(12)), "");
        if (remote) {
            const std::string& out = caller().sent;
            EXPECT_NE(out.find("\x1b[11;1H"), std::string::npos) << "the caller's frame is placed";
        }
        EXPECT_EQ(DoorSession.ansi, 0) << "the session's setting is back after the chat";
        EXPECT_EQ(DoorSession.chat_active, 0);
    }
}

namespace {

// Looked for as whole strings in what the caller was sent, so they must match the door's wording
// to the letter.
const char kLost[] = "The sysop's connection dropped; please wait a moment.";
const char kBack[] = "The sysop is back.";
const char kEnded[] = "The sysop has not come back; the chat has ended.";

}  // namespace

TEST_F(ChatTest, TheCallerIsToldOfALostConsoleAndAnUnattendedChatEnds) {
    // Times count in seconds from the start of the chat. The hook applies every step already due,
    // in order, so the steps must be listed by rising time.
    struct Step {
        double at_s;
        int consoles;
    };
    // The times follow from the steps. The caller is told 5 s after the console goes: gone at 2,
    // told at 7; back at 4 is too soon for either line. The end comes `minutes` after the console
    // went, 2 + 180 = 182, or after the sysop's key, 100 + 180 = 280, or after the start when
    // nobody came. Zero minutes means no such end, so only the Esc at 400 s stops that chat.
    struct Case {
        const char* what;
        bool ansi;
        int minutes;                     // --chat-unattended
        std::vector<Step> steps;         // the sysop's consoles attached from then on
        double key_s, esc_s;             // a sysop's key, the sysop's Esc (< 0: none)
        double lost_s, back_s, ended_s;  // when the caller reads each line (< 0: never)
    } cases[] = {
        {"lost, and back", true, 3, {{0, 1}, {2, 0}, {20, 1}}, -1, 30, 7, 20, -1},
        {"lost for a moment", true, 3, {{0, 1}, {2, 0}, {4, 1}}, -1, 10, -1, -1, -1},
        {"lost for good", true, 3, {{0, 1}, {2, 0}}, -1, -1, 7, -1, 182},
        {"never attended", true, 3, {}, -1, -1, -1, -1, 180},
        {"the sysop types at the door", true, 3, {}, 100, -1, -1, -1, 280},
        {"without an end", true, 0, {{0, 1}, {2, 0}}, -1, 400, 7, -1, -1},
        // (after the terminal has had its few seconds to answer the ANSI probe)
        {"the line chat", false, 2, {{0, 1}, {5, 0}}, -1, -1, 10, -1, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        // This setting is not part of the fixture and outlives the case; the last line of the test
        // puts 3 back.
        pc_config().chat_unattended_min = c.minutes;
        ComSession.baud_rate = 38400;
        DoorSession.ansi = c.ansi;
        open_port(1);
        caller().sent.clear();
        int64_t t0 = host.clock_us;
        auto at = [t0](double s) { return t0 + int64_t(s * 1e6); };
        if (c.key_s >= 0) host.key_at(at(c.key_s), SimHost::ascii_key('x'));
        if (c.esc_s >= 0) host.key_at(at(c.esc_s), kEsc);
        double seen[3] = {-1, -1, -1};
        const char* texts[3] = {kLost, kBack, kEnded};
        host.on_wait = [&] {
            for (const Step& s : c.steps)
                if (host.clock_us >= at(s.at_s)) host.consoles = s.consoles;
            for (int i = 0; i < 3; ++i)
                if (seen[i] < 0 && caller().sent.find(texts[i]) != std::string::npos)
                    seen[i] = double(host.clock_us - t0) / 1e6;
        };
        door_chat();
        double want[3] = {c.lost_s, c.back_s, c.ended_s};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(texts[i]);
            if (want[i] < 0)
                EXPECT_EQ(caller().sent.find(texts[i]), std::string::npos);
            else
                EXPECT_NEAR(seen[i], want[i], 1.5);
        }
        double ended = double(host.clock_us - t0) / 1e6;
        // A chat must not end early. Every case has either an unattended end or an Esc, so one of
        // the two times is real.
        EXPECT_GE(ended, c.ended_s >= 0 ? c.ended_s : c.esc_s);
        EXPECT_EQ(DoorSession.chat_active, 0);
    }
    pc_config().chat_unattended_min = 3;
}
