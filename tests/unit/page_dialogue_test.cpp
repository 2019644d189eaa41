// The page dialogue: the reason and the page log, the emergency question
// and its password, the alarm's dots, tones and timing, and every end with
// its directory and exit code.
#include "app/page_dialogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/page.h"
#include "app/page_streams.h"
#include "comm/com.h"
#include "door/door_input.h"
#include "door/door_status.h"
#include "support/door_fixture.h"

namespace {

constexpr int kReturned = -1;

class PageDialogue : public DoorSimTest {
protected:
    void SetUp() override {
        DoorSimTest::SetUp();
        write_file("bbs/node1/x", "");
        write_file("doors/yarrow/x", "");
        strcpy(PageState.node_dir_cmd, "cd C:\\BBS\\NODE1");
        strcpy(PageState.door_dir_cmd, "cd C:\\DOORS\\YARROW");
        strcpy(PageState.password, "\n");  // as when password.txt is missing
        EXPECT_EQ(pc_chdir("C:\\BBS\\NODE1"), 0);
    }
    void TearDown() override {
        log_stream.close();
        DoorSimTest::TearDown();
    }
    void password(const char* text) {
        snprintf(PageState.password, sizeof PageState.password, "%s\n", text);
    }

    // page_dialogue then page_emergency, as the main sequence runs them;
    // the exit code, or kReturned.
    int run() {
        return PROGRAM_END_CODE({
            page_dialogue();
            page_emergency();
        });
    }
    std::string log() { return read_file("doors/yarrow/1.bbs"); }
    std::string where() {
        std::string c = cwd();
        if (c == dir + "/bbs/node1") return "node";
        if (c == dir + "/doors/yarrow") return "door";
        return c;
    }
    bool screen_shows(const std::string& text) {
        for (int r = 1; r <= 23; ++r)
            if (row_text(r).find(text) != std::string::npos) return true;
        return false;
    }
    // The attributes of the dots after "Paging The Sysop".
    std::vector<int> dot_colours() {
        std::vector<int> colours;
        for (int r = 1; r <= 23; ++r) {
            std::string text = row_text(r);
            size_t at = text.find("Paging The Sysop");
            if (at == std::string::npos) continue;
            for (int col = int(at) + 17; col <= 80 && cell_char(r, col) == '.'; col += 2)
                colours.push_back(cell_attr(r, col));
            break;
        }
        return colours;
    }
    // Speaker changes as (seconds since the first, frequency).
    std::vector<std::pair<double, unsigned>> tones() {
        std::vector<std::pair<double, unsigned>> t;
        for (const SimSpeakerEvent& e : host.speaker_log)
            t.push_back({double(e.at_us - host.speaker_log[0].at_us) / 1e6, e.hz});
        return t;
    }
};

std::vector<int> full_page_colours() {
    std::vector<int> c;
    for (int cycle = 0; cycle < 10; ++cycle) {
        c.push_back(cycle);
        c.push_back(cycle + 2);
    }
    return c;
}

}  // namespace

TEST_F(PageDialogue, EveryEndHasItsDirectoryAndExitCode) {
    struct Case {
        const char* path;
        int available;
        bool good;
        const char* keys;
        int code;
        const char* ends_in;
        bool paged;
    } cases[] = {
        {"available: page at once", 1, false, "why\r", 0, "node", true},
        {"49: no page, no question", 49, false, "why\r", kReturned, "door", false},
        {"not good, N", 0, false, "why\rn", 0, "node", false},
        {"not good, Y, right password", 0, false, "why\rYswordfish\r", 0, "node", true},
        {"not good, Y, wrong password", 0, false, "why\ryfish\r", kReturned, "door", false},
        {"good, Y: page", 0, true, "why\ry", 0, "node", true},
        {"good, N", 0, true, "why\rN", kReturned, "door", false},
        {"good and bad, Y: a silent page", 2, true, "why\ry", 0, "node", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TearDown();
        host = SimHost();
        SetUp();
        PageState.sysop_available = int16_t(c.available);
        PageState.is_good_user = c.good;
        PageState.is_bad_user = c.available == 2;
        password("swordfish");
        host.type(c.keys);
        EXPECT_EQ(run(), c.code);
        EXPECT_EQ(where(), c.ends_in);
        EXPECT_EQ(screen_shows("The Sysop has been paged."), c.paged);
        EXPECT_EQ(log(), "Jane Caller: why\r\n") << "the log line is written on every path";
    }
}

TEST_F(PageDialogue, TheReasonPromptAndItsColours) {
    PageState.sysop_available = 49;
    host.type("Need help\r");
    EXPECT_EQ(run(), kReturned);
    EXPECT_EQ(row_text(2, 1, 38), "Why do you wish to speak to The Sysop?");
    EXPECT_EQ(cell_attr(2, 1), 10);
    EXPECT_EQ(row_text(2, 40, 9), "Need help");
    EXPECT_EQ(cell_attr(2, 40), 14);
    EXPECT_FALSE(screen_shows("Emergency"));
}

TEST_F(PageDialogue, TheLogAppendsOneLinePerPageAndKeepsAllEightyCharacters) {
    write_file("doors/yarrow/1.bbs", "Earlier Caller: first\r\n");
    PageState.sysop_available = 49;
    std::string reason(85, 'r');
    host.type(reason + "\r");
    run();
    EXPECT_EQ(log(), "Earlier Caller: first\r\nJane Caller: " + std::string(80, 'r') + "\r\n");
    EXPECT_EQ(strlen(PageState.input_line), 80u);
}

TEST_F(PageDialogue, ControlCharactersOfTheReasonAreLoggedInCaretForm) {
    PageState.sysop_available = 49;
    std::string keys = "a";
    for (unsigned char c : {10, 27, 0x7F, 1, 31}) keys += char(c);
    keys += "[2J^z\r";
    for (unsigned char c : keys) host.press(SimHost::ascii_key(c));
    run();
    EXPECT_EQ(log(), "Jane Caller: a^J^[^?^A^_[2J^z\r\n");
    EXPECT_EQ(PageState.input_line[1], '\n') << "the line itself is kept as typed";
}

TEST_F(PageDialogue, TheCallersNameIsLoggedInCaretFormToo) {
    PageState.sysop_available = 49;
    strcpy(DoorSession.user_name, "Eve\x1b]0;owned\x07\x1b[2J");
    host.type("hi\r");
    run();
    EXPECT_EQ(log(), "Eve^[]0;owned^G^[[2J: hi\r\n");
}

// The page goes on; standard error gets the line with the log's path and
// the reason, and the status bar says so while the alarm runs.
TEST_F(PageDialogue, ALogThatCannotBeWrittenIsReportedAndThePageGoesOn) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "permission denied"},
        {"a full disk", [](const std::string& p) { ASSERT_EQ(symlink("/dev/full", p.c_str()), 0); },
         "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        std::string path = dir + "/doors/yarrow/1.bbs";
        c.make(path);
        PageState.sysop_available = 1;
        host.type("why\r");
        std::string notice;
        host.on_wait = [&] {
            if (notice.empty() && screen_shows("Paging")) notice = row_text(25, 2, 46);
        };
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(screen_shows("The Sysop has been paged."));
        EXPECT_EQ(host.console_err,
                  "yarrow: page log " + path + " not written (" + c.why + "): Jane Caller: why\n");
        // The caller page keeps its fields and gains the mark; the help
        // page gives the reason.
        EXPECT_EQ(notice, "Security Level: 0      No log! [HOME] For Help");
        EXPECT_EQ(cell_attr(25, 25), 0x4F);
        DoorSession.status_help = 1;
        door_status_line();
        EXPECT_EQ(row_text(25, 47, 34),
                  (std::string("Log not written: ") + c.why + std::string(34, ' ')).substr(0, 34));
    }
}

TEST_F(PageDialogue, AnIdleCallerEndsTheDoorBeforeAnythingIsLogged) {
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(screen_shows("Keyboard input time has expired!"));
    EXPECT_TRUE(file_exists("doors/yarrow/1.bbs"));
    EXPECT_EQ(log(), "");
}

TEST_F(PageDialogue, TheEmergencyTextAndQuestion) {
    write_file("doors/yarrow/emergenc.txt", "The sysop is away.\r\n");
    host.type("why\r");
    key_in(5, SimHost::ascii_key('x'));
    key_in(6, 0x1F00);  // an extended key: its scan code is no Y or N
    key_in(7, SimHost::ascii_key('1'));
    key_in(8, SimHost::ascii_key('n'));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(row_text(3, 1, 18), "The sysop is away.");
    EXPECT_EQ(cell_attr(3, 1), 11);
    EXPECT_EQ(row_text(5, 1, 19), "Is it an Emergency?");
    EXPECT_EQ(cell_attr(5, 1), 15);
    EXPECT_EQ(row_text(6, 1, 3), "   ") << "ignored keys are not echoed";
    EXPECT_EQ(PageState.answer, 'N');
}

TEST_F(PageDialogue, AMissingEmergencyTextGoesStraightToTheQuestion) {
    host.type("why\rn");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(row_text(4, 1, 19), "Is it an Emergency?");
}

TEST_F(PageDialogue, AnExtendedKeyCountsAsTheCharacterOfItsScanCode) {
    PageState.is_good_user = true;
    host.type("why\r");
    host.press(0x5900);  // Shift+F6: scan code 59h, the code of Y
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(PageState.answer, 'Y');
    EXPECT_TRUE(screen_shows("has been paged"));
}

TEST_F(PageDialogue, ThePasswordIsTheFirstLineExactlyAndIsNeverShown) {
    struct Case {
        const char* file;  // PageState.password as read (null: missing)
        const char* typed;
        bool accepted;
    } cases[] = {
        {"swordfish\nsecond line\n\n", "swordfish", true},
        {"swordfish\n", "Swordfish", false},
        {"swordfish\n", "swordfish ", false},
        {"swordfish\n", "swordfis", false},
        {" two words \n", " two words ", true},
        {nullptr, "", false},
        {"\nnot the first line\n\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        host = SimHost();
        SetUp();
        if (c.file) snprintf(PageState.password, sizeof PageState.password, "%s", c.file);
        host.type(std::string("why\ry") + c.typed + "\r");
        EXPECT_EQ(run(), c.accepted ? 0 : kReturned);
        EXPECT_EQ(screen_shows("Sorry Wrong Password!"), !c.accepted);
        EXPECT_EQ(screen_shows("has been paged"), c.accepted);
        EXPECT_STREQ(PageState.input_line, c.typed);
        std::string stars = "Enter Emergency Password: " + std::string(strlen(c.typed), '*') + " ";
        EXPECT_TRUE(screen_shows(stars)) << "the caller sees a star per character";
        if (strlen(c.typed) > 2) {
            EXPECT_FALSE(screen_shows(c.typed));
        }
    }
}

TEST_F(PageDialogue, AWrongPasswordIsToldInBlinkingLightRed) {
    password("swordfish");
    host.type("why\ryguess\r");
    EXPECT_EQ(run(), kReturned);
    int row = pc_cursor_get().row0;  // after the message's closing line break
    EXPECT_EQ(row_text(row, 1, 21), "Sorry Wrong Password!");
    EXPECT_EQ(cell_attr(row, 1), 0x80 | 12);
}

TEST_F(PageDialogue, AFullAudiblePageTakesTwentySecondsOfAlternatingTones) {
    PageState.sysop_available = 1;
    host.type("why\r");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(screen_shows("Pressing Any Key Aborts Page."));
    EXPECT_EQ(dot_colours(), full_page_colours());
    std::vector<std::pair<double, unsigned>> expected;
    for (int cycle = 0; cycle < 10; ++cycle) {
        expected.push_back({2.0 * cycle, 550});
        expected.push_back({2.0 * cycle + 1, 300});
        expected.push_back({2.0 * cycle + 2, 0});
    }
    std::vector<std::pair<double, unsigned>> got = tones();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, 0.01) << "event " << i;
        EXPECT_EQ(got[i].second, expected[i].second) << "event " << i;
    }
    // "has been paged" in the colour of the last dot.
    int row = pc_cursor_get().row0;
    EXPECT_EQ(row_text(row, 1, 25), "The Sysop has been paged.");
    EXPECT_EQ(cell_attr(row, 1), 11);
    EXPECT_EQ(row_text(row - 1, 1, 18), "Paging The Sysop. ");
    EXPECT_EQ(cell_attr(row - 1, 17), 0) << "the first dot overwrites the printed one, black";
}

TEST_F(PageDialogue, AKeyEndsTheAlarmAfterTheCurrentCycleAndStaysUnread) {
    struct Case {
        const char* what;
        bool bad_user;
        double key_at;  // seconds after the alarm starts; negative: already waiting
        std::vector<int> colours;
        int paged_colour;
    } cases[] = {
        {"audible, key already waiting", false, -1, {10, 12}, 12},
        {"audible, key in the first cycle", false, 0.5, {0, 2, 10, 12}, 12},
        {"audible, key in the last cycle", false, 18.5, full_page_colours(), 11},
        {"silent, key already waiting", true, -1, {0, 12}, 12},
        {"silent, key in the first cycle", true, 0.5, {0, 2, 1, 12}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        PageState.sysop_available = 1;
        PageState.is_bad_user = c.bad_user;
        host.type("why\r");
        if (c.key_at < 0)
            host.type("k");
        else
            key_in(c.key_at, SimHost::ascii_key('k'));
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(dot_colours(), c.colours);
        EXPECT_EQ(door_key_pressed(), 1) << "the key stays unread";
        int row = pc_cursor_get().row0;
        EXPECT_EQ(cell_attr(row, 1), c.paged_colour);
        if (c.bad_user) {
            EXPECT_TRUE(host.speaker_log.empty());
        } else {
            EXPECT_EQ(host.speaker_log.size(), c.colours.size() / 2 * 3);
            EXPECT_EQ(host.speaker_log.back().hz, 0u) << "the speaker ends silent";
        }
    }
}

// The alarm sleeps to the end of each second instead of looking ten times a
// second; a key or a caller's byte wakes it once, to be taken in, and it
// sleeps on to the second's end.
TEST_F(PageDialogue, TheAlarmWakesOnceASecondAndAtOnceForAKeyOrAByte) {
    struct Case {
        const char* what;
        bool bad_user;
        double local_key_at, byte_at;  // seconds after the alarm starts; negative: none
        size_t most_waits;
    } cases[] = {
        {"audible", false, -1, -1, 20},
        {"silent", true, -1, -1, 20},
        // The key falls in the third cycle; the fourth is the last.
        {"a local key", false, 4.5, -1, 8 + 1},
        {"a caller's byte", false, -1, 4.5, 8 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        // A line that tells of its changes as it has them, so that only
        // the door's own deadlines end the host's waits.
        SimLine caller{&host};
        caller.status_poll_us = -1;
        host.lines[1] = &caller;
        ComSession.baud_rate = 38400;
        DoorSession.com_port = 2;
        com_open(2);
        com_configure(38400, 8, 0, 1);
        PageState.sysop_available = 1;
        PageState.is_bad_user = c.bad_user;
        caller.send("why\r");
        int64_t start = -1;
        std::vector<int64_t> waits;  // when each wait in the alarm ended
        host.on_wait = [&] {
            // The alarm's first wait is the first to find its text shown.
            if (start < 0 && screen_shows("Pressing Any Key Aborts Page.")) {
                start = host.clock_us - 1000000;
                if (c.local_key_at >= 0)
                    host.key_at(start + int64_t(c.local_key_at * 1e6), SimHost::ascii_key('k'));
                if (c.byte_at >= 0) caller.send_at(start + int64_t(c.byte_at * 1e6), "k");
            }
            if (start >= 0) waits.push_back(host.clock_us - start);
            if (host.clock_us > limit_us) throw SimRanTooLong();
        };
        EXPECT_EQ(run(), 0);
        com_close();
        ASSERT_GE(start, 0);
        EXPECT_LE(waits.size(), c.most_waits);
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(waits.back(), int64_t(c.most_waits == 20 ? 20 : 8) * 1000000)
            << "every second of the alarm is whole";
    }
}

TEST_F(PageDialogue, ABadUserIsPagedSilentlyWithoutTheQuestion) {
    PageState.sysop_available = 1;
    PageState.is_bad_user = true;
    host.type("why\r");
    int64_t start = host.clock_us;
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host.speaker_log.empty());
    EXPECT_EQ(dot_colours(), full_page_colours());
    EXPECT_NEAR(double(host.clock_us - start) / 1e6, 20, 0.1);
    EXPECT_FALSE(screen_shows("Emergency"));
}

// A speaker heard nowhere is said as the alarm starts: on the status bar and
// in one line for the sysop with the option that would make it heard; a bad
// user's page is silent by design and says nothing.
TEST_F(PageDialogue, AnAlarmHeardNowhereIsSaidWhenItStarts) {
    for (bool bad : {true, false}) {
        SCOPED_TRACE(bad ? "a bad user" : "a caller");
        TearDown();
        SetUp();
        host.console_err.clear();
        door_status_notice(nullptr, nullptr);
        pc_set_sysop_notice(door_status_notice);  // as door_init sets it
        host.unheard = "no sound device default: --speaker=bell rings the sysop's terminal";
        PageState.sysop_available = 1;
        PageState.is_bad_user = bad;
        std::string said_at_first_tone;
        host.type("why\r");
        host.on_wait = [&] {
            if (said_at_first_tone.empty() && screen_shows("Paging The Sysop"))
                said_at_first_tone = host.console_err + "|";
        };
        EXPECT_EQ(run(), 0);
        std::string line =
            "yarrow: the alarm has started and sounds nowhere: no sound device default: "
            "--speaker=bell rings the sysop's terminal\n";
        EXPECT_EQ(said_at_first_tone, bad ? "|" : line + "|") << "said as it starts";
        if (!bad) {
            EXPECT_NE(row_text(25).find("Silent!"), std::string::npos) << "on the status bar";
        }
    }
}
