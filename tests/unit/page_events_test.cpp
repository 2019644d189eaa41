// The page events the door announces: one when the alarm starts and one with
// the outcome when it ends, with the session's facts, on every page path.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/page.h"
#include "app/page_dialogue.h"
#include "app/page_streams.h"
#include "comm/com.h"
#include "door/door_page.h"
#include "platform/machine/machine.h"
#include "support/bbs_fixture.h"
#include "support/door_fixture.h"

namespace {

constexpr int64_t kSecond = 1000000;

class PageEvents : public DoorSimTest {
protected:
    void SetUp() override {
        DoorSimTest::SetUp();
        write_file("bbs/node1/x", "");
        write_file("doors/yarrow/x", "");
        strcpy(PageState.node_dir_cmd, "cd C:\\BBS\\NODE1");
        strcpy(PageState.door_dir_cmd, "cd C:\\DOORS\\YARROW");
        snprintf(PageState.password, sizeof PageState.password, "swordfish\n");
        strcpy(DoorSession.bbs_type, "LOCAL");
    }
    void TearDown() override {
        log_stream.close();
        if (remote_) com_close();
        DoorSimTest::TearDown();
    }
    // A caller on COM2, as a drop file's remote session has it.
    void go_remote() {
        remote_ = true;
        host.lines[1] = &caller;
        DoorSession.baud_rate = 38400;
        DoorSession.com_port = 2;
        com_open(2);
        com_configure(38400, 8, 0, 1);
    }
    // Keys from the side the session takes its caller's keys from.
    void caller_types(const std::string& keys) {
        if (remote_)
            caller.send(keys);
        else
            for (unsigned char c : keys) host.press(SimHost::ascii_key(c));
    }
    int run() {
        return PROGRAM_END_CODE({
            page_dialogue();
            page_emergency();
        });
    }
    // The events as "page kind" and "page-end kind outcome" words.
    std::vector<std::string> events() {
        static const char* kinds[] = {"available", "emergency", "trusted"};
        static const char* outcomes[] = {"", "chat", "aborted", "unanswered"};
        std::vector<std::string> out;
        for (const SimPageEvent& e : host.page_events) {
            std::string s = e.outcome == PC_PAGE_STARTED ? "page " : "page-end ";
            s += kinds[e.kind];
            if (e.outcome != PC_PAGE_STARTED) s += std::string(" ") + outcomes[e.outcome];
            out.push_back(s);
        }
        return out;
    }

    SimLine caller{&host};
    bool remote_ = false;
};

using Events = std::vector<std::string>;

std::string joined(const Events& events) {
    std::string s;
    for (const std::string& e : events) s += (s.empty() ? "" : "; ") + e;
    return s;
}

}  // namespace

TEST_F(PageEvents, EachPagePathAnnouncesItsKindAndOutcome) {
    struct Case {
        const char* path;
        bool remote;
        int available;
        bool good, bad;
        const char* keys;      // the caller's, from the start
        double caller_key_at;  // seconds into the alarm, or < 0
        double sysop_key_at;   // a local key, seconds into the alarm, or < 0
        const char* expected;  // the events, joined by "; "
        double lasts;          // seconds from the first event to the second
    } cases[] = {
        {"available, nobody answers", true, 1, false, false, "why\r", -1, -1,
         "page available; page-end available unanswered", 20},
        {"available, silently for a bad user", true, 1, false, true, "why\r", -1, -1,
         "page available; page-end available unanswered", 20},
        {"emergency, the right password", true, 0, false, false, "why\rYswordfish\r", -1, -1,
         "page emergency; page-end emergency unanswered", 20},
        {"emergency, a wrong password", true, 0, false, false, "why\rYguess\r", -1, -1, "", 0},
        {"emergency, answered N", true, 0, false, false, "why\rN", -1, -1, "", 0},
        {"trusted caller, Y", true, 0, true, false, "why\ry", -1, -1,
         "page trusted; page-end trusted unanswered", 20},
        {"trusted caller, N", true, 0, true, false, "why\rn", -1, -1, "", 0},
        {"silent end", true, 49, false, false, "why\r", -1, -1, "", 0},
        {"the caller aborts", true, 1, false, false, "why\r", 4.5, -1,
         "page available; page-end available aborted", 8},
        {"the sysop answers", true, 0, true, false, "why\rY", -1, 2.5,
         "page trusted; page-end trusted chat", 6},
        {"both press: the sysop wins", true, 1, false, false, "why\r", 0.5, 0.5,
         "page available; page-end available chat", 4},
        {"a local key is the sysop's", false, 1, false, false, "why\r", 0.5, -1,
         "page available; page-end available chat", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TearDown();
        host = SimHost();
        remote_ = false;
        SetUp();
        if (c.remote) go_remote();
        PageState.sysop_available = int16_t(c.available);
        PageState.is_good_user = c.good;
        PageState.is_bad_user = c.bad;
        caller_types(c.keys);
        // The alarm starts when the first event arrives; keys are placed
        // relative to it.
        host.on_wait = [&, placed = false]() mutable {
            if (placed || host.page_events.empty()) return;
            placed = true;
            int64_t start = host.page_events[0].at_us;
            if (c.caller_key_at >= 0) {
                if (remote_)
                    caller.send_at(start + int64_t(c.caller_key_at * kSecond), "k");
                else
                    host.key_at(start + int64_t(c.caller_key_at * kSecond),
                                SimHost::ascii_key('k'));
            }
            if (c.sysop_key_at >= 0)
                host.key_at(start + int64_t(c.sysop_key_at * kSecond), SimHost::ascii_key('s'));
        };
        run();
        EXPECT_EQ(joined(events()), c.expected);
        if (host.page_events.size() == 2) {
            double took = double(host.page_events[1].at_us - host.page_events[0].at_us) / kSecond;
            EXPECT_NEAR(took, c.lasts, 0.1) << "the end is announced when the alarm is over";
        }
    }
}

TEST_F(PageEvents, TheCallersTextsArriveAsDataWithoutControlCharacters) {
    go_remote();
    strcpy(DoorSession.user_name, "Jo \"$USER\" `id` O'Neil\x1b[2J");
    DoorSession.node = 7;
    strcpy(DoorSession.bbs_type, "GAP");
    PageState.sysop_available = 0;
    // Typed: quotes, $(...), shell metacharacters, a line feed, ESC, DEL.
    std::string reason = "it's \"$(rm -rf ~)\" `x`; a|b&c>d<e *?[x] \\ %s\n\x1b]0;t\x07\x7f!";
    caller_types(reason + "\rYswordfish\r");
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(host.page_events.size(), 2u);
    for (const SimPageEvent& e : host.page_events) {
        EXPECT_EQ(e.reason, "it's \"$(rm -rf ~)\" `x`; a|b&c>d<e *?[x] \\ %s]0;t!");
        EXPECT_EQ(e.caller, "Jo \"$USER\" `id` O'Neil[2J");
        EXPECT_EQ(e.node, 7);
        EXPECT_EQ(e.bbs, "GAP");
        EXPECT_EQ(e.kind, PC_PAGE_EMERGENCY);
    }
    EXPECT_NE(host.page_events[0].reason, "swordfish") << "the password is never the reason";
}

TEST_F(PageEvents, ADoorEndedDuringTheAlarmEndsThePageAsAborted) {
    go_remote();
    PageState.sysop_available = 1;
    caller_types("why\r");
    host.on_wait = [&] {
        if (!host.page_events.empty() && host.clock_us > host.page_events[0].at_us + 5 * kSecond)
            pc_request_exit(0);  // a hang-up signal, or the BBS ending the door
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(joined(events()), "page available; page-end available aborted");
}

TEST_F(PageEvents, AFullRemoteRunCarriesTheDropFilesFacts) {
    page_reset();
    bbs_write_layout(dir + "/bbs", BbsLayout{});
    write_file("door.cfg",
               "gap\r\nC:\\BBS\\NODE1\\\r\nx\r\nThe Sysop\r\n0\r\nC:\\DOORS\\YARROW\\\r\n");
    std::filesystem::copy_file(YARROW_SOURCE_DIR "/tests/data/dropfiles/gap31/door.sys",
                               dir + "/bbs/node1/door.sys");
    host.lines[1] = &caller;                                   // the drop file's COM2:
    caller.send_at(host.clock_us + 5 * kSecond, "Help me\r");  // once the door asks
    static char prog[] = "yarrow", cfg[] = "door.cfg";
    char* argv[] = {prog, cfg, nullptr};
    EXPECT_EQ(PROGRAM_END_CODE(page_main(2, argv)), 0) << host.console_out;
    ASSERT_EQ(host.page_events.size(), 2u);
    const SimPageEvent& e = host.page_events[1];
    EXPECT_EQ(e.bbs, "GAP");
    EXPECT_EQ(e.node, 1);
    EXPECT_EQ(e.caller, "JOHN DOE");
    EXPECT_EQ(e.reason, "Help me");
    EXPECT_EQ(e.outcome, PC_PAGE_UNANSWERED);
}
