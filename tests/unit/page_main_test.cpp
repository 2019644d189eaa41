// The page door's main sequence: banner, the list files and how a caller is
// matched against them, the directory lines and the moves between them.
#include <cstring>
#include <vector>

#include "app/page.h"
#include "door/door.h"
#include "support/bbs_fixture.h"
#include "support/sim_fixture.h"

namespace {

class PageMain : public SimPcTest {
protected:
    void SetUp() override {
        SimPcTest::SetUp();
        bbs_write_layout(dir + "/bbs", BbsLayout{});
        write_file("doors/yarrow/x", "");
    }
    // Runs page_main in a local session for the named caller, who gives no
    // reason and answers N: the door ends with code 0 in the node directory,
    // or, for a good user, by returning in the door directory. expected_code
    // is the program's exit code, or -1 for a return from page_main.
    void run(const std::string& caller, const char* config = nullptr, int expected_code = 0) {
        write_file("door.cfg", config ? config
                                      : "GAP\r\nC:\\BBS\\NODE1\\\r\nx\r\nThe Sysop\r\n0\r\n"
                                        "C:\\DOORS\\YARROW\\\r\n");
        host.console_lines = {caller};
        host.type("\rn");
        static char prog[] = "yarrow", cfg[] = "door.cfg", local[] = "LOCAL";
        char* argv[] = {prog, cfg, local, nullptr};
        int code = -1;
        try {
            page_main(3, argv);
        } catch (const SimExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, expected_code) << "how page_main ended";
    }
};

}  // namespace

TEST_F(PageMain, ShowsTheBannerInWhiteAndTitlesTheStatusBar) {
    // The screen as it stands when the door first waits for the caller.
    std::string banner, title, prompt;
    uint8_t banner_attr = 0;
    host.on_wait = [&] {
        if (!banner.empty()) return;
        banner = row_text(1, 1, 10);
        banner_attr = cell_attr(1, 1);
        title = row_text(24, 35, 10);
        prompt = row_text(3, 1, 8);
    };
    run("Jane Caller");
    EXPECT_EQ(banner, "Yarrow 1.0");
    EXPECT_EQ(banner_attr, 0x0F);
    EXPECT_STREQ(DoorSession.door_name, "Yarrow 1.0");
    EXPECT_EQ(title, "Yarrow 1.0");  // centred on column 40
    EXPECT_EQ(prompt, "Why do y") << "the banner leaves the cursor at the start of row 2";
}

TEST_F(PageMain, CallersAreMatchedByWholeLinesWithCaseSignificant) {
    struct Case {
        const char* name;
        const char* good;  // null: file missing
        const char* bad;
        bool is_good, is_bad;
    } cases[] = {
        {"Al", "Alan Smith\r\n", "Troll\r\n", false, false},
        {"e", "Mary Jones\r\n", "Mary Jones\r\n", false, false},
        {"JOHN DOE", "John Doe\r\n", nullptr, false, false},
        {"Troll", nullptr, "Troll McGee\r\nTroll\r\n", false, true},
        {"Mary Jones", "Bob\r\n  Mary Jones\t \r\n", "Mary Jones", true, true},
        {"Alan SmithX", "Alan Smith\r\n", "", false, false},
        {"Bob", "Bob Bob\r\n\r\nBobby\r\n", "\r\nBob\r", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        host = SimHost();
        SetUp();
        if (c.good) write_file("gooduser.txt", c.good);
        if (c.bad) write_file("baduser.txt", c.bad);
        run(c.name);
        EXPECT_EQ(PageState.is_good_user, c.is_good);
        EXPECT_EQ(PageState.is_bad_user, c.is_bad);
    }
}

TEST_F(PageMain, AnEmptyNameOrAnEmptyLineNeverMatches) {
    page_read_list("gooduser.txt", PageState.good_users, sizeof PageState.good_users);
    EXPECT_STREQ(PageState.good_users, "\n");
    EXPECT_FALSE(page_list_has(PageState.good_users, ""));
    EXPECT_FALSE(page_list_has("\n  \n\t\n", ""));
    EXPECT_FALSE(page_list_has("\n  \n\t\n", " "));
    EXPECT_FALSE(page_list_has("", "Bob"));
    EXPECT_TRUE(page_list_has("Ann\nBob", "Bob")) << "the last line needs no line break";
}

TEST_F(PageMain, ListFilesAreReadInTextModeAndKeptWithinTheirBuffers) {
    write_file("password.txt", "secret\r\nsecond line\r\n");
    page_read_list("password.txt", PageState.password, sizeof PageState.password);
    EXPECT_STREQ(PageState.password, "secret\nsecond line\n\n");
    write_file("gooduser.txt", std::string(2000, 'g'));
    page_read_list("gooduser.txt", PageState.good_users, sizeof PageState.good_users);
    EXPECT_EQ(strlen(PageState.good_users), 799u);
    EXPECT_EQ(PageState.good_users[798], '\n');
    write_file("password.txt", std::string(100, 'p'));
    page_read_list("password.txt", PageState.password, sizeof PageState.password);
    EXPECT_EQ(strlen(PageState.password), 81u);
}

TEST_F(PageMain, TheNodeDirectoryBecomesCurrentAfterTheLists) {
    write_file("password.txt", "start dir");
    write_file("bbs/node1/password.txt", "node dir");
    run("Jane Caller");
    EXPECT_STREQ(PageState.node_dir_cmd, "cd C:\\BBS\\NODE1");
    EXPECT_STREQ(PageState.door_dir_cmd, "cd C:\\DOORS\\YARROW");
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
    EXPECT_STREQ(PageState.password, "start dir\n");
    EXPECT_STREQ(PageState.work_dir, "NWORK");  // set when the BBS state is read
}

TEST_F(PageMain, DirectoryLinesAreWholeLinesWithOrWithoutTheirSeparator) {
    const std::string long_door = "C:\\DOORS\\" + std::string(60, 'Y') + "\\";
    struct Case {
        std::string config;
        std::string node_cmd;
        std::string door_cmd;
        int exit_code;
    } cases[] = {
        // The short lines configuration files hold, as they always were.
        {"GAP\nC:\\BBS\\NODE1\\\nx\nS\n0\nC:\\DOORS\\YARROW\\\n", "cd C:\\BBS\\NODE1",
         "cd C:\\DOORS\\YARROW", 0},
        {"GAP\r\nC:\\BBS\\NODE1\\\r\nx\r\nS\r\n0\r\nC:\\DOORS\\YARROW\\\r\n", "cd C:\\BBS\\NODE1",
         "cd C:\\DOORS\\YARROW", 0},
        // Without the separator nothing is lost.
        {"GAP\nC:\\BBS\\NODE1\nx\nS\n0\nC:\\DOORS\\YARROW", "cd C:\\BBS\\NODE1",
         "cd C:\\DOORS\\YARROW", 0},
        // Long lines before them move nothing.
        {"GAP\nC:\\BBS\\NODE1\\\n" + std::string(300, 'x') + "\nS\n19200\n" + long_door + "\n",
         "cd C:\\BBS\\NODE1", "cd " + long_door.substr(0, long_door.size() - 1), 0},
        // A host path, with slashes (@ is the scratch directory).
        {"GAP\n@/bbs/node1/\nx\nS\n0\n@/doors/yarrow\n", "cd @/bbs/node1", "cd @/doors/yarrow", 0},
        // Five lines only: the door directory command stays bare.
        {"GAP\nC:\\BBS\\NODE1\\\nx\nS\n0\n", "cd C:\\BBS\\NODE1", "cd ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        TearDown();
        host = SimHost();
        SetUp();
        auto here = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
            return text;
        };
        run("Jane Caller", here(c.config).c_str(), c.exit_code);
        EXPECT_EQ(PageState.node_dir_cmd, here(c.node_cmd));
        EXPECT_EQ(PageState.door_dir_cmd, here(c.door_cmd));
        EXPECT_EQ(cwd(), dir + "/bbs/node1");
    }
}

TEST_F(PageMain, TheConfigurationFileByALongHostPath) {
    // Named by its host path, upper-cased by the kit, longer than the old
    // 39 characters: both readings of the file find it.
    std::string deep = "doors/" + std::string(60, 'y') + "/yarrow";
    write_file(deep + "/door.cfg",
               "GAP\nC:\\BBS\\NODE1\\\nx\nThe Sysop\n0\n" + dir + "/" + deep + "\n");
    std::string path = dir + "/" + deep + "/door.cfg";
    ASSERT_GT(path.size(), 100u);
    host.console_lines = {"Jane Caller"};
    host.type("\rn");
    std::vector<char> arg(path.begin(), path.end());
    arg.push_back('\0');
    static char prog[] = "yarrow", local[] = "LOCAL";
    char* argv[] = {prog, arg.data(), local, nullptr};
    int code = -1;
    try {
        page_main(3, argv);
    } catch (const SimExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0) << host.console_out;
    EXPECT_EQ(PageState.config_path, path);
    EXPECT_EQ(PageState.door_dir_cmd, "cd " + dir + "/" + deep);
    EXPECT_NE(read_file(deep + "/1.bbs").find("Jane Caller: "), std::string::npos);
}

TEST_F(PageMain, ADoorDirectoryLineLongerThanAPathIsAMessage) {
    std::string config = "GAP\nC:\\BBS\\NODE1\\\nx\nS\n0\n" + std::string(PC_PATH_MAX, 'd') + "\n";
    run("Jane Caller", config.c_str(), 1);
    EXPECT_NE(host.console_out.find("\xFE ERROR: Line 6 is too long for a path in file: "),
              std::string::npos)
        << host.console_out;
}

TEST_F(PageMain, ChangingDirectoryRunsNoCommandAndIgnoresFailures) {
    std::string start = cwd();
    page_enter_dir("cd ");
    EXPECT_EQ(cwd(), start);
    page_enter_dir("cd C:\\NO\\SUCH\\PLACE");
    EXPECT_EQ(cwd(), start);
    page_enter_dir("cd C:\\BBS\\NODE1 & rm -rf /");
    EXPECT_EQ(cwd(), start);
    EXPECT_TRUE(host.programs_run.empty());
    page_enter_dir("cd c:\\bbs\\node1");
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
}

// NODE.DAT's "available" holds while the watcher that set it runs; one that
// died (its presence file's lock let go) leaves the value it replaced.
TEST_F(PageMain, AnAvailableLeftByAWatcherThatIsGoneIsTheValueBefore) {
    struct Case {
        const char* name;
        const char* presence;  // YARROWPR.DAT, or null for none
        bool held;             // a running watcher holds it
        int16_t paged_as;
    } cases[] = {
        {"no watcher: available as set", nullptr, false, 1},
        {"a running watcher", "49 4242\n", true, 1},
        {"a watcher that is gone, silent before", "49 4242\n", false, 49},
        {"a watcher that is gone, away before", "0 4242\n", false, 0},
        {"a watcher that is gone, its line unreadable", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::string file = dir + "/bbs/node1/YARROWPR.DAT";
        if (c.presence) write_file("bbs/node1/YARROWPR.DAT", c.presence);
        HeldRegion watcher(file, 0, 1);
        if (!c.held) watcher.release();
        run("Jane Caller", nullptr, c.paged_as == 49 ? -1 : 0);  // silent: no question
        EXPECT_EQ(PageState.sysop_available, c.paged_as);
        bool told = host.console_err.find("the watcher that set it is gone") != std::string::npos;
        EXPECT_EQ(told, c.paged_as != 1) << host.console_err;
    }
}
