// The door's console socket with real consoles on it: the place and its
// modes, stale and live sockets, and consoles that misbehave (stop reading,
// vanish, send garbage, flood keys) while the door goes on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/console.h"
#include "platform/sysop/attach_proto.h"

namespace {

std::string g_warnings;
void record_warning(const char* line) {
    g_warnings += line;
    g_warnings += '\n';
}

class AttachConsoleTest : public ::testing::Test {
protected:
    std::string base, dir;
    void SetUp() override {
        char tmpl[] = "/tmp/yarrow-attach-test-XXXXXX";
        base = mkdtemp(tmpl);
        dir = base + "/run";
        g_warnings.clear();
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + base;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::unique_ptr<PcConsole> door(int node = 3) {
        auto c = pc_make_attach_console(dir, record_warning);
        PcSessionFacts f;
        f.node = node;
        strcpy(f.caller, "Sarah Connor");
        c->session(f);
        return c;
    }

    static int connect_to(const std::string& path) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // A console that said hello as `role`.
    int attach(const std::string& path, uint8_t role = ATTACH_ROLE_ATTACH) {
        int fd = connect_to(path);
        EXPECT_GE(fd, 0);
        std::string hello;
        AttachHello h;
        h.role = role;
        attach_put_hello(&hello, h);
        send_bytes(fd, hello);
        return fd;
    }

    static void send_bytes(int fd, const std::string& b) {
        ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }

    // Lets the door look at its sockets, as its key polls do.
    static void service(PcConsole* c, int rounds = 200) {
        uint16_t key;
        for (int i = 0; i < rounds; ++i) {
            c->input_ready();
            while (c->key_poll(&key)) {
            }
        }
    }

    // Everything a console has been sent, read until the condition holds
    // (the door serviced in between) or a generous limit.
    struct Seen {
        AttachReader reader;
        AttachScreen screen;
        AttachFacts facts;
        int screens = 0, sounds = 0, byes = 0;
        bool closed = false;
        Seen() { attach_screen_blank(&screen); }
    };
    static void read_console(PcConsole* door, int fd, Seen* s, const std::function<bool()>& until) {
        for (int i = 0; i < 2000 && !until(); ++i) {
            service(door, 1);
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            uint8_t buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                s->closed = true;
                return;
            }
            attach_reader_feed(&s->reader, buf, size_t(n));
            AttachMessage m;
            while (attach_reader_next(&s->reader, &m) == 1) {
                if (m.type == ATTACH_SCREEN) {
                    ASSERT_TRUE(attach_get_screen(m, &s->screen));
                    ++s->screens;
                }
                if (m.type == ATTACH_FACTS) {
                    ASSERT_TRUE(attach_get_facts(m, &s->facts));
                }
                if (m.type == ATTACH_SOUND) ++s->sounds;
                if (m.type == ATTACH_BYE) ++s->byes;
            }
        }
    }
};

void frame(uint8_t* cells, int n) {
    for (int i = 0; i < PC_ROWS * PC_COLS; ++i) {
        cells[2 * i] = uint8_t('A' + (i + n) % 26);
        cells[2 * i + 1] = uint8_t(n);
    }
}

TEST_F(AttachConsoleTest, SocketIsPrivateAndGoneAtTheEnd) {
    auto c = door(3);
    std::string path = dir + "/node3.sock";
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(g_warnings, "");
    c->restore();
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(AttachConsoleTest, StaleSocketIsReplacedLiveOneKept) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/node4.sock", dir.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(stale);  // bound, never listened, closed: a dead door's socket

    auto first = door(4);
    EXPECT_EQ(g_warnings, "");
    int fd = connect_to(dir + "/node4.sock");
    EXPECT_GE(fd, 0) << "the stale socket was replaced";
    close(fd);

    auto second = door(4);
    std::string mine = dir + "/node4-" + std::to_string(getpid()) + ".sock";
    EXPECT_EQ(g_warnings, "node 4 has a door already; this one's console is " + mine + "\n");
    fd = connect_to(mine);
    EXPECT_GE(fd, 0);
    close(fd);
    second->restore();
    struct stat st;
    EXPECT_EQ(stat((dir + "/node4.sock").c_str(), &st), 0) << "the first door's socket stays";
}

TEST_F(AttachConsoleTest, PlaceThatCannotBeUsedIsOneWarningAndNoSocket) {
    // A file where the folder should be.
    ASSERT_EQ(system(("touch " + dir).c_str()), 0);
    auto c = door(1);
    EXPECT_EQ(g_warnings, "console socket not opened: " + dir + " is not a folder\n");
    EXPECT_EQ(c->poll_fd(), -1);
    uint16_t key;
    EXPECT_FALSE(c->key_poll(&key));
    uint8_t cells[4000] = {};
    c->present(cells, 0, 0, true);  // and the door goes on
}

TEST_F(AttachConsoleTest, ConsoleSeesScreenFactsSoundAndBye) {
    auto c = door(3);
    uint8_t cells[4000];
    frame(cells, 1);
    c->present(cells, 4, 5, true);
    int fd = attach(dir + "/node3.sock");
    Seen s;
    read_console(c.get(), fd, &s, [&] { return s.screens >= 1; });
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0);
    EXPECT_EQ(s.screen.cursor_row0, 4);
    EXPECT_STREQ(s.facts.caller, "Sarah Connor");
    EXPECT_EQ(s.facts.node, 3);

    PcSessionFacts f;
    f.node = 3;
    f.state = PC_SESSION_PAGING;
    strcpy(f.caller, "Sarah Connor");
    strcpy(f.reason, "I need help");
    c->session(f);
    c->speaker(550);
    frame(cells, 2);
    c->present(cells, 0, 0, false);
    read_console(c.get(), fd, &s, [&] { return s.screens >= 2 && s.sounds >= 1; });
    EXPECT_EQ(s.facts.state, PC_SESSION_PAGING);
    EXPECT_STREQ(s.facts.reason, "I need help");
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0);
    c->ending(0);
    read_console(c.get(), fd, &s, [&] { return s.byes >= 1; });
    EXPECT_EQ(s.byes, 1);
    close(fd);
}

TEST_F(AttachConsoleTest, KeysComeFromAttachedConsolesOnlyAndFloodsAreCut) {
    auto c = door(3);
    int watcher = attach(dir + "/node3.sock", ATTACH_ROLE_WATCH);
    int fd = attach(dir + "/node3.sock");
    service(c.get());
    std::string keys;
    attach_put_key(&keys, 0x4400);  // F10
    send_bytes(watcher, keys);
    for (int i = 0; i < 5000; ++i) attach_put_key(&keys, uint16_t(0x1E61));
    send_bytes(fd, keys);
    int got = 0, f10 = 0;
    uint16_t key;
    for (int i = 0; i < 400; ++i) {
        c->input_ready();
        while (c->key_poll(&key)) {
            ++got;
            if (key == 0x4400) ++f10;
        }
        usleep(500);
    }
    EXPECT_EQ(f10, 1) << "the attached console's F10, not the watcher's";
    EXPECT_GT(got, 1);
    EXPECT_LT(got, 5001) << "a flood beyond the queue is dropped";
    close(fd);
    close(watcher);
}

TEST_F(AttachConsoleTest, GarbageDropsThatConsoleOnly) {
    auto c = door(3);
    int good = attach(dir + "/node3.sock");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no hello first", std::string("\x03\x00\x05\x00\x44", 5)},
        {"zero length", std::string("\x00\x00", 2)},
        {"oversized", std::string("\xff\xff", 2)},
        {"key 0", ""},
    };
    attach_put_hello(&cases[3].bytes, AttachHello{});
    attach_put_key(&cases[3].bytes, 0);
    for (const Case& k : cases) {
        int fd = connect_to(dir + "/node3.sock");
        send_bytes(fd, k.bytes);
        Seen s;
        read_console(c.get(), fd, &s, [&] { return s.closed; });
        EXPECT_TRUE(s.closed) << k.name;
        close(fd);
    }
    // A console gone in the middle of a message.
    int half = attach(dir + "/node3.sock");
    send_bytes(half, std::string("\x09\x00\x05", 3));
    close(half);
    service(c.get());

    uint8_t cells[4000];
    frame(cells, 9);
    c->present(cells, 0, 0, true);
    Seen s;
    read_console(c.get(), good, &s, [&] { return memcmp(s.screen.cells, cells, 4000) == 0; });
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0) << "the good console is still served";
    close(good);
}

TEST_F(AttachConsoleTest, SlowConsoleGetsTheLatestScreenVanishedOneIsForgotten) {
    auto c = door(3);
    int slow = attach(dir + "/node3.sock");
    int gone = attach(dir + "/node3.sock");
    int small = 4096;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    service(c.get());
    close(gone);
    // Thousands of frames while the slow console reads nothing: none of
    // this may block.
    uint8_t cells[4000];
    for (int n = 0; n < 3000; ++n) {
        frame(cells, n % 256);
        c->present(cells, n % 25, n % 80, true);
        c->speaker(n % 2 ? 550 : 0);
    }
    frame(cells, 77);
    c->present(cells, 1, 2, true);
    Seen s;
    read_console(c.get(), slow, &s, [&] {
        return memcmp(s.screen.cells, cells, 4000) == 0 && s.screen.cursor_col0 == 2;
    });
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0);
    EXPECT_LT(s.screens, 3000) << "frames in between were skipped, not queued";
    close(slow);
}

}  // namespace
