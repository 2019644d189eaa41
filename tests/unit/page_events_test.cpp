// The page events the door announces: one when the alarm starts and one with
// the outcome when it ends, with the session's facts, on every page path.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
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
    // A fresh machine, caller and scratch directory for the next case.
    void restart() {
        TearDown();
        host = SimHost();
        caller = SimLine(&host);
        remote_ = false;
        SetUp();
    }
    // A caller on COM2, as a drop file's remote session has it.
    void go_remote() {
        remote_ = true;
        host.lines[1] = &caller;
        ComSession.baud_rate = 38400;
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
    // The events as "page kind", "page-end kind outcome", "not-paged why"
    // and "chat-over" words; a silent alarm's kind is "silent".
    std::vector<std::string> events() {
        static const char* kinds[] = {"available", "emergency", "trusted"};
        static const char* outcomes[] = {"", "chat", "aborted", "unanswered", "answered"};
        static const char* whys[] = {"",         "away",  "no-emergency", "wrong-password",
                                     "cooldown", "silent"};
        std::vector<std::string> out;
        for (const SimPageEvent& e : host.page_events) {
            if (e.outcome == PC_PAGE_NOT_PAGED) {
                out.push_back(std::string("not-paged ") + whys[e.why]);
                continue;
            }
            if (e.outcome == PC_PAGE_CHAT_OVER) {
                out.push_back("chat-over");
                continue;
            }
            std::string s = e.outcome == PC_PAGE_STARTED ? "page " : "page-end ";
            s += e.silent ? "silent" : kinds[e.kind];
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
         "page silent; page-end silent unanswered", 20},
        {"emergency, the right password", true, 0, false, false, "why\rYswordfish\r", -1, -1,
         "page emergency; page-end emergency unanswered", 20},
        {"emergency, a wrong password", true, 0, false, false, "why\rYguess\r", -1, -1,
         "not-paged wrong-password", 0},
        {"emergency, answered N", true, 0, false, false, "why\rN", -1, -1, "not-paged no-emergency",
         0},
        {"the caller leaves at the question", true, 0, false, false, "why\r", -1, -1,
         "not-paged silent", 0},
        {"trusted caller, Y", true, 0, true, false, "why\ry", -1, -1,
         "page trusted; page-end trusted unanswered", 20},
        {"trusted caller, N", true, 0, true, false, "why\rn", -1, -1, "not-paged no-emergency", 0},
        {"silent end", true, 49, false, false, "why\r", -1, -1, "not-paged away", 0},
        {"the caller aborts", true, 1, false, false, "why\r", 4.5, -1,
         "page available; page-end available aborted", 8},
        {"the sysop answers", true, 0, true, false, "why\rY", -1, 2.5,
         "page trusted; page-end trusted answered", 6},
        {"both press: the sysop wins", true, 1, false, false, "why\r", 0.5, 0.5,
         "page available; page-end available answered", 4},
        {"a local key is the sysop's", false, 1, false, false, "why\r", 0.5, -1,
         "page available; page-end available answered", 4},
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

// F10 while the alarm runs, from the sysop's keyboard (the door's terminal
// and every attached console type into it): the alarm ends within that
// second and the chat opens; ESC ends the chat, then the page ends as
// always. The caller's keys are never the sysop's.
TEST_F(PageEvents, TheSysopsF10AnswersThePageWithAChat) {
    constexpr uint16_t kF10 = 0x4400, kEsc = 0x011B;
    struct Key {
        double at;  // seconds into the alarm
        bool sysop;
        uint16_t key;      // the sysop's BIOS key
        const char* text;  // the caller's bytes
    };
    struct Case {
        const char* name;
        bool bad, ansi;
        std::vector<Key> keys;
        const char* outcome;
        int chats;     // chat frames the caller was sent
        double ended;  // seconds from the alarm's start to the page's end
        double typed;  // when the sysop types "hi" and ESC (after that many seconds), or < 0
    } cases[] = {
        {"F10", false, true, {{2.5, true, kF10, ""}}, "chat", 1, 3, 4},
        {"F10 in the silent alarm", true, true, {{6.2, true, kF10, ""}}, "chat", 1, 7, 8},
        {"F10 twice, as from two consoles",
         false,
         true,
         {{2.5, true, kF10, ""}, {2.5, true, kF10, ""}, {2.6, true, kF10, ""}},
         "chat",
         1,
         3,
         4},
        {"F10 in the last second", false, true, {{19.5, true, kF10, ""}}, "chat", 1, 20, 21},
        {"F10 after the caller's key",
         false,
         true,
         {{0.5, false, 0, "k"}, {2.5, true, kF10, ""}},
         "chat",
         1,
         3,
         4},
        {"a line chat without ANSI", false, false, {{2.5, true, kF10, ""}}, "chat", 1, 3, 6},
        {"F10 typed by the caller",
         false,
         true,
         {{2.5, false, 0, "\x1b[21~"}},
         "aborted",
         0,
         6,
         -1},
        {"another sysop key",
         false,
         true,
         {{2.5, true, SimHost::ascii_key('s'), ""}},
         "answered",
         0,
         6,
         -1},
        {"nobody", false, true, {}, "unanswered", 0, 20, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        go_remote();
        DoorSession.ansi = c.ansi ? 1 : 0;
        PageState.sysop_available = 1;
        PageState.is_bad_user = c.bad;
        caller_types("why\r");
        host.on_wait = [&, placed = false]() mutable {
            if (placed || host.page_events.empty()) return;
            placed = true;
            int64_t start = host.page_events[0].at_us;
            for (const Key& k : c.keys) {
                int64_t at = start + int64_t(k.at * kSecond);
                if (k.sysop)
                    host.key_at(at, k.key);
                else
                    caller.send_at(at, k.text);
            }
            if (c.typed < 0) return;
            int64_t at = start + int64_t(c.typed * kSecond);
            host.key_at(at, SimHost::ascii_key('h'));
            host.key_at(at + kSecond / 10, SimHost::ascii_key('i'));
            host.key_at(at + kSecond, kEsc);
        };
        EXPECT_EQ(run(), 0);
        bool chatted = strcmp(c.outcome, "chat") == 0;
        ASSERT_EQ(host.page_events.size(), chatted ? 3u : 2u);
        EXPECT_EQ(events()[1],
                  std::string(c.bad ? "page-end silent " : "page-end available ") + c.outcome);
        double ended = double(host.page_events[1].at_us - host.page_events[0].at_us) / kSecond;
        EXPECT_NEAR(ended, c.ended, 0.15);
        // The history learns how long the sysop took, and how long the chat ran.
        bool answered = chatted || strcmp(c.outcome, "answered") == 0;
        if (answered)
            EXPECT_NEAR(host.page_events[1].seconds, c.ended, 1);
        else
            EXPECT_EQ(host.page_events[1].seconds, -1);
        if (chatted) {
            EXPECT_EQ(events()[2], "chat-over");
            EXPECT_NEAR(host.page_events[2].seconds, c.typed + 1 - c.ended, 1);
        }

        const std::string& sent = caller.sent;
        const char* frame = c.ansi ? " Chat Mode " : "Chat mode entered";
        int chats = 0;
        for (size_t at = sent.find(frame); at != std::string::npos; at = sent.find(frame, at + 1))
            ++chats;
        EXPECT_EQ(chats, c.chats);
        size_t chat = sent.find(frame), paged = sent.rfind("has been paged.\n");
        ASSERT_NE(paged, std::string::npos);
        if (c.chats > 0) {
            size_t hi = sent.find("hi", chat);
            EXPECT_LT(hi, paged) << "the sysop's text reaches the caller in the chat";
            EXPECT_LT(chat, paged) << "the page ends after the chat";
        }
    }
}

// The chat that answers a page is a chat like any: a hang-up in it ends the
// door (exit code 0), and the page stays ended as a chat.
TEST_F(PageEvents, AHangUpInTheChatEndsTheDoorWithThePageEndedAsAChat) {
    go_remote();
    DoorSession.ansi = 1;
    PageState.sysop_available = 1;
    caller_types("why\r");
    host.on_wait = [&, placed = false]() mutable {
        if (placed || host.page_events.empty()) return;
        placed = true;
        host.key_at(host.page_events[0].at_us + 2 * kSecond, 0x4400);
    };
    bool hung_up = false;
    auto hang_up = [&] {
        if (!hung_up && caller.sent.find(" Chat Mode ") != std::string::npos) {
            hung_up = true;
            caller.dcd_line = false;
        }
    };
    auto placing = host.on_wait;
    host.on_wait = [&] {
        placing();
        hang_up();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(hung_up);
    EXPECT_EQ(joined(events()), "page available; page-end available chat; chat-over");
    EXPECT_EQ(caller.sent.find("has been paged"), std::string::npos);
}

// With a page cooldown, a caller who paged less than that many minutes ago
// is told when they may page again and the door ends as after a page, with
// the reason logged but no alarm and no notification. The record of last
// pages lives in the BBS main directory across runs.
TEST_F(PageEvents, ACallerWhoPagedTooRecentlyIsToldWhenTheyMayPageAgain) {
    struct Run {
        const char* name;
        const char* caller;
        int minutes_later;  // after the first run
        // Before this run the record file is garbage, or its first record's
        // checksum is off by a bit.
        enum { kAsWritten, kGarbage, kChecksum } damage;
        const char* again;  // when the caller is told to page again, or null: paged
        size_t records;     // in the file after the run
    } runs[] = {
        {"the first page", "Sarah Connor", 0, Run::kAsWritten, nullptr, 1},
        {"again two minutes later", "Sarah Connor", 2, Run::kAsWritten, "12:05", 1},
        {"another caller meanwhile", "John Connor", 3, Run::kAsWritten, nullptr, 2},
        // At exactly the cooldown's minutes the caller may page, and that
        // page is the one the next is counted from.
        {"again at exactly the cooldown", "Sarah Connor", 5, Run::kAsWritten, nullptr, 2},
        {"and at once again", "Sarah Connor", 6, Run::kAsWritten, "12:10", 2},
        {"a damaged record file is taken as empty", "Sarah Connor", 8, Run::kGarbage, nullptr, 1},
        {"which then holds that page", "Sarah Connor", 9, Run::kAsWritten, "12:13", 1},
        {"a record whose checksum is off is damage", "Sarah Connor", 10, Run::kChecksum, nullptr,
         1},
    };
    const std::string kRecords = "bbs/YARROWPG.DAT";
    std::string records, log;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        restart();
        if (!records.empty()) write_file(kRecords, records);
        if (r.damage == Run::kGarbage) write_file(kRecords, std::string(100, 'x'));
        if (r.damage == Run::kChecksum) {
            records[124] = char(records[124] ^ 1);
            write_file(kRecords, records);
        }
        write_file("doors/yarrow/1.bbs", log);
        pc_config().page_cooldown_min = 5;
        host.calendar_base_s += r.minutes_later * 60;
        host.set_time_of_day(12, r.minutes_later, 0);
        strcpy(bbs_dir, "C:\\BBS");
        page_note_bbs_main_dir();
        strcpy(DoorSession.user_name, r.caller);
        go_remote();
        PageState.sysop_available = 1;
        caller_types("why\r");
        EXPECT_EQ(run(), 0);
        bool paged = r.again == nullptr;
        EXPECT_EQ(joined(events()),
                  paged ? "page available; page-end available unanswered" : "not-paged cooldown");
        EXPECT_EQ(caller.sent.find("Paging") != std::string::npos, paged);
        EXPECT_EQ(caller.sent.find("has been paged") != std::string::npos, paged);
        if (!paged) {
            std::string line = std::string(
                                   "why\n\r\n\rYou paged The Sysop a short while ago; "
                                   "you may page again at ") +
                               r.again + ".\n\r";
            EXPECT_NE(caller.sent.find(line), std::string::npos) << caller.sent;
        }
        EXPECT_EQ(r.damage != Run::kAsWritten,
                  host.console_err.find("was damaged") != std::string::npos)
            << host.console_err;
        log_stream.close();
        log = read_file("doors/yarrow/1.bbs");
        EXPECT_NE(log.find(std::string(r.caller) + ": why"), std::string::npos)
            << "the reason is logged all the same";
        records = read_file(kRecords);
        EXPECT_EQ(records.size(), r.records * 128) << "one record a caller";
    }
}

TEST_F(PageEvents, WithoutACooldownNoRecordIsKept) {
    go_remote();
    strcpy(bbs_dir, "C:\\BBS");
    page_note_bbs_main_dir();
    PageState.sysop_available = 1;
    caller_types("why\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(host.page_events.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/bbs/YARROWPG.DAT"));
}

// The record file is the door's own: a link planted in its name (to a file
// of someone else's, or to a name not yet made) is never written through,
// and the page goes on without the cooldown, said where the sysop sees it.
TEST_F(PageEvents, ACooldownFileThatIsALinkIsNeverWrittenThrough) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link to a name not made" : "a link to another file");
        restart();
        write_file("victim", dangling ? "" : "not the door's");
        if (dangling) std::filesystem::remove(dir + "/victim");
        std::filesystem::create_symlink(dir + "/victim", dir + "/bbs/YARROWPG.DAT");
        pc_config().page_cooldown_min = 5;
        strcpy(bbs_dir, "C:\\BBS");
        page_note_bbs_main_dir();
        go_remote();
        PageState.sysop_available = 1;
        caller_types("why\r");
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(joined(events()), "page available; page-end available unanswered");
        EXPECT_NE(host.console_err.find("YARROWPG.DAT is a link, which the door does not follow"),
                  std::string::npos)
            << host.console_err;
        EXPECT_EQ(std::filesystem::exists(dir + "/victim"), !dangling);
        if (!dangling) {
            EXPECT_EQ(read_file("victim"), "not the door's");
        }
    }
}

// What the door's checks of its setup are told of the cooldown file.
TEST_F(PageEvents, TheCooldownFileCheckSaysWhatStandsInTheWay) {
    write_file("bbs/linked/x", "");
    std::filesystem::create_symlink(dir + "/elsewhere", dir + "/bbs/linked/YARROWPG.DAT");
    struct Case {
        const char* main_dir;
        bool usable;
        const char* why;
    } cases[] = {
        {"C:\\BBS", true, ""},
        {"C:\\BBS\\LINKED", false, "is a link, which the door does not follow"},
        {"C:\\GONE", false, "cannot be made (no such directory)"},
    };
    for (const Case& c : cases) {
        char why[128] = "";
        EXPECT_EQ(page_cooldown_file_check(c.main_dir, why, sizeof why), c.usable) << c.main_dir;
        EXPECT_STREQ(why, c.why);
    }
    EXPECT_EQ(read_file("bbs/YARROWPG.DAT"), "") << "made, and left empty";
}

// Nodes that note their callers' pages at the same moment, as processes of
// their own: every record arrives whole and none overwrites another's.
TEST_F(PageEvents, NodesNotingPagesAtOnceLoseNoRecord) {
    constexpr int kNodes = 6, kCallers = 15;
    pc_config().page_cooldown_min = 5;
    strcpy(bbs_dir, "C:\\BBS");
    page_note_bbs_main_dir();
    std::vector<pid_t> nodes;
    for (int n = 0; n < kNodes; ++n) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RealTimeHost real;
            pc_power_on(&real);
            int noted = 0;
            for (int c = 0; c < kCallers; ++c) {
                snprintf(DoorSession.user_name, sizeof DoorSession.user_name, "node %d caller %d",
                         n, c);
                noted += page_cooldown_left() == 0 ? 1 : 0;
            }
            _exit(noted == kCallers ? 0 : 1);
        }
        nodes.push_back(pid);
    }
    for (pid_t pid : nodes) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string records = read_file("bbs/YARROWPG.DAT");
    ASSERT_EQ(records.size(), size_t(kNodes * kCallers) * 128);
    std::set<std::string> names;
    for (size_t at = 0; at < records.size(); at += 128) {
        EXPECT_EQ(records.compare(at, 4, "YPG1"), 0) << "record " << at / 128;
        names.insert(records.substr(at + 12, 80).c_str());
    }
    EXPECT_EQ(names.size(), size_t(kNodes * kCallers));
    for (int n = 0; n < kNodes; ++n)
        for (int c = 0; c < kCallers; ++c) {
            snprintf(DoorSession.user_name, sizeof DoorSession.user_name, "node %d caller %d", n,
                     c);
            EXPECT_GT(page_cooldown_left(), 0) << DoorSession.user_name << "'s page is not found";
        }
}
