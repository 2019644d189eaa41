// The door's console socket with real consoles on it: the place and its
// modes, stale and live sockets, and consoles that misbehave (stop reading,
// vanish, send garbage, flood keys, never say hello) while the door goes on;
// a shell on a console that ends with the door.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/monotonic.h"
#include "platform/console/console.h"
#include "platform/sysop/attach_proto.h"

namespace {

std::string g_warnings;
// Handed to each door as its warning callback. Lines pile up in g_warnings with a newline each, so
// a test can compare the whole text, and an empty string means that no warning came. SetUp clears
// it; a test that opens several doors clears it between them.
void record_warning(const char* line) {
    g_warnings += line;
    g_warnings += '\n';
}

// Gives each test a temporary folder of its own and helpers for both ends of the socket. The run
// folder inside it is not created here, so a test can let the door make it, make it first, or put
// something else in its place.
class AttachConsoleTest : public ::testing::Test {
protected:
    std::string base, dir;
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so the template must be a writable
        // array.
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
        // The node number reaches the console through session() and nowhere else, so the socket's
        // name depends on this call. Tests look at the path and the warnings as soon as door()
        // returns.
        c->session(f);
        return c;
    }

    // Returns a connected descriptor that the caller must close, or -1 when nobody is listening at
    // the path. The zeroed address and the copy limit of one less than the field keep the path
    // terminated.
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
    int attach(const std::string& path, uint8_t role = ATTACH_ROLE_ATTACH,
               uint8_t client = ATTACH_CLIENT_TERMINAL) {
        // The hello is sent but no answer is awaited. The door learns of the console when it is
        // next serviced, so tests that depend on the role call service() first.
        int fd = connect_to(path);
        EXPECT_GE(fd, 0);
        std::string hello;
        AttachHello h;
        h.role = role;
        h.client = client;
        attach_put_hello(&hello, h);
        send_bytes(fd, hello);
        return fd;
    }

    static void send_bytes(int fd, const std::string& b) {
        // MSG_NOSIGNAL turns a write to a socket the door has closed into a failed check; without
        // it SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }

    // Lets the door look at its sockets, as its key polls do.
    static void service(PcConsole* c, int rounds = 200) {
        uint16_t key;
        // Each round lets the door handle its sockets and then throws away the keys it yields.
        // Tests that count or compare keys must run their own loop instead.
        for (int i = 0; i < rounds; ++i) {
            c->input_ready();
            while (c->key_poll(&key)) {
            }
        }
    }

    // Everything a console has been sent, read until the condition holds
    // (the door serviced in between) or a generous limit.
    struct Seen {
        // What one console has received over its lifetime. The reader may hold half a message
        // between calls and the counts keep adding up, so the same Seen must go with a descriptor
        // for as long as it is read.
        AttachReader reader;
        AttachScreen screen;
        AttachFacts facts;
        int screens = 0, sounds = 0, byes = 0;
        std::vector<int> shells;  // each ATTACH_SHELL's value
        bool closed = false;
        Seen() { attach_screen_blank(&screen); }
    };
    static void read_console(PcConsole* door, int fd, Seen* s, const std::function<bool()>& until) {
        // Door and console share one thread, so the door gets a turn before each look at the
        // socket. With waits of 5 ms the 2000 rounds come to about ten seconds. Running out is not
        // reported, so callers check their condition again afterwards.
        for (int i = 0; i < 2000 && !until(); ++i) {
            service(door, 1);
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            uint8_t buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // End of stream and a receive error both count as the door having closed the
            // connection.
            if (n <= 0) {
                s->closed = true;
                return;
            }
            // One recv may bring several messages or a part of one. The reader collects the bytes,
            // and the loop takes out the messages that are complete.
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
                uint8_t on;
                if (m.type == ATTACH_SHELL && attach_get_u8(m, &on)) s->shells.push_back(on);
            }
        }
    }
};

// A socket left at the path by a door that died: bound, never listened on.
void dead_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing a bound socket does not remove its name from the folder. The entry stays behind, and
    // connecting to it is refused.
    close(fd);
}

// A live door's socket at the path; its descriptor.
int live_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening is what sets this apart from dead_socket: a connect succeeds even though nobody
    // accepts. The caller must keep the descriptor open for as long as the socket should count as
    // live.
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

bool is_socket(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link to a socket does not count. A missing path gives
    // false.
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Fills the screen with pairs of character and attribute. The letters repeat after 26 frames, but
// the attribute is n itself, so frames 0 to 255 all differ: frames 1 and 27 both start with 'B'
// but have attributes 1 and 27.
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
    // SetUp leaves this folder out, so the mode seen here is the one the door gave it.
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

    // The first door still listens on the plain name, so this one must fall back to a name with
    // the process id. Both doors live in this process, which is why getpid() gives the expected
    // name.
    auto second = door(4);
    std::string mine = dir + "/node4-" + std::to_string(getpid()) + ".sock";
    EXPECT_EQ(g_warnings, "node 4 has a door already; this one's console is " + mine + "\n");
    fd = connect_to(mine);
    EXPECT_GE(fd, 0);
    close(fd);
    // Ending the second door may remove its own fallback socket but not the plain name, which
    // belongs to the first.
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
    // With no socket open, presenting a screen must still be harmless, as must the key poll above.
    c->present(cells, 0, 0, true);  // and the door goes on
}

TEST_F(AttachConsoleTest, ConsoleSeesScreenFactsSoundAndBye) {
    auto c = door(3);
    uint8_t cells[4000];
    frame(cells, 1);
    // Presented before any console is there: one that attaches later must be given the current
    // screen without waiting for the next change.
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
    // The wait names screens and sounds but not facts, so the checks after it also require the new
    // facts to have arrived by then.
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
    // Takes in both hellos first, so that the door knows the role of each console before any key
    // arrives.
    service(c.get());
    std::string keys;
    attach_put_key(&keys, 0x4400);  // F10
    send_bytes(watcher, keys);
    // The string still holds the F10 sent by the watcher, so the attached console sends one F10
    // followed by 5000 other keys, 5001 in all. If the watcher's key were let through, F10 would
    // be counted twice.
    for (int i = 0; i < 5000; ++i) attach_put_key(&keys, uint16_t(0x1E61));
    send_bytes(fd, keys);
    int got = 0, f10 = 0;
    uint16_t key;
    // Reads the keys itself, because service() would discard them. The short sleeps give the rest
    // of the flood time to come through.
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

// The page history says where a page was answered: the console the key that
// answered it came from, a terminal's or the web's.
TEST_F(AttachConsoleTest, TheLastKeySaysWhichKindOfConsoleGaveIt) {
    auto c = door(3);
    int terminal = attach(dir + "/node3.sock");
    int web = attach(dir + "/node3.sock", ATTACH_ROLE_ATTACH, ATTACH_CLIENT_WEB);
    service(c.get());
    // One key from each console in turn, with both attached throughout. The origin must follow the
    // key just taken, not the console that attached first or last.
    for (auto [fd, from] : {std::pair{web, PC_FROM_WEB}, std::pair{terminal, PC_FROM_CONSOLE}}) {
        std::string key;
        attach_put_key(&key, 0x4400);
        send_bytes(fd, key);
        uint16_t got = 0;
        for (int i = 0; i < 400 && !c->key_poll(&got); ++i) {
            c->input_ready();
            usleep(500);
        }
        EXPECT_EQ(got, 0x4400);
        EXPECT_EQ(c->last_key_from(), from);
    }
    close(terminal);
    close(web);
}

TEST_F(AttachConsoleTest, GarbageDropsThatConsoleOnly) {
    auto c = door(3);
    int good = attach(dir + "/node3.sock");
    // The byte strings are given explicit lengths because they contain zero bytes, which would
    // otherwise cut them short. A message starts with a two-byte length, low byte first: the first
    // case announces 3 bytes and sends 3, so what is wrong with it is the missing hello.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no hello first", std::string("\x03\x00\x05\x00\x44", 5)},
        {"zero length", std::string("\x00\x00", 2)},
        {"oversized", std::string("\xff\xff", 2)},
        {"key 0", ""},
    };
    // This case starts with a valid hello, so the drop must be due to the key value 0 and not to a
    // missing introduction.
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
    // Announces 9 bytes, sends one and hangs up. The door must give up the unfinished message
    // along with the connection.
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
    // A small receive buffer fills after little data, so the door soon meets a socket that takes
    // no more.
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    service(c.get());
    // Closed after the door has taken the console in, so the door finds out while it is sending
    // frames.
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
    // Frame 77 also comes up in the loop, whenever n % 256 is 77, so the cells alone would not
    // prove that the last screen arrived. At those frames the cursor column is 77, 13, 29, 45 or
    // 61, never 2, so the two conditions together do.
    read_console(c.get(), slow, &s, [&] {
        return memcmp(s.screen.cells, cells, 4000) == 0 && s.screen.cursor_col0 == 2;
    });
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0);
    EXPECT_LT(s.screens, 3000) << "frames in between were skipped, not queued";
    close(slow);
}

TEST_F(AttachConsoleTest, OnlyADeadDoorsSocketIsReplacedAndTheNodesDeadOnesGo) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The fallback name. It contains this process's id, since the door runs inside the test.
    const std::string mine = dir + "/node4-" + std::to_string(getpid()) + ".sock";
    // What stands at nodeN.sock, and whether the door may take that name.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool replaced;
    } cases[] = {
        {"a dead door's socket", dead_socket, true},
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "the sysop's notes\n"; },
         false},
        {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, false},
        {"a link", [](const std::string& p) { ASSERT_EQ(symlink("/nowhere", p.c_str()), 0); },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_warnings.clear();
        std::string plain = dir + "/node4.sock";
        k.make(plain);
        // Taken with lstat before and after the door opens, so the link is judged as an entry of
        // its own. An equal inode and mode show that it was not deleted and made anew.
        struct stat was, now;
        ASSERT_EQ(lstat(plain.c_str(), &was), 0);
        auto c = door(4);
        if (k.replaced) {
            EXPECT_EQ(g_warnings, "");
            EXPECT_TRUE(is_socket(plain));
        } else {
            EXPECT_EQ(g_warnings, plain +
                                      " is not a door's socket and is left alone; this door's "
                                      "console is " +
                                      mine + "\n");
            ASSERT_EQ(lstat(plain.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, was.st_ino) << "left as it was";
            EXPECT_EQ(now.st_mode, was.st_mode);
            int fd = connect_to(mine);
            EXPECT_GE(fd, 0);
            if (fd >= 0) close(fd);
        }
        // The door must end before the next row, so that its socket, under either name, does not
        // stand in the way of the next door.
        c->restore();
        // Clears the name for the next row. It may be a folder by now, hence the recursive
        // removal.
        ASSERT_EQ(system(("rm -rf " + plain).c_str()), 0);
    }

    // Beside nodeN.sock: every dead socket of the node goes, nothing else.
    dead_socket(dir + "/node4-123.sock");
    // A dead socket under this process's own fallback name. The door gets the plain name this
    // time, so the leftover must be cleared away and not reused.
    dead_socket(dir + "/node4-" + std::to_string(getpid()) + ".sock");
    std::ofstream(dir + "/node4-5.sock") << "not a socket\n";
    int live = live_socket(dir + "/node4-6.sock");
    // Dead as well, but of node 5: the clean-up must go by the node number and not merely by the
    // socket being dead.
    dead_socket(dir + "/node5-7.sock");
    dead_socket(dir + "/node4.sock");
    g_warnings.clear();
    auto c = door(4);
    EXPECT_EQ(g_warnings, "");
    EXPECT_FALSE(is_socket(dir + "/node4-123.sock"));
    EXPECT_FALSE(is_socket(mine));
    struct stat st;
    EXPECT_EQ(stat((dir + "/node4-5.sock").c_str(), &st), 0) << "a file is never removed";
    EXPECT_TRUE(is_socket(dir + "/node4-6.sock")) << "a live door's";
    EXPECT_TRUE(is_socket(dir + "/node5-7.sock")) << "another node's";
    int fd = connect_to(dir + "/node4.sock");
    EXPECT_GE(fd, 0) << "this door's";
    if (fd >= 0) close(fd);
    close(live);
}

TEST_F(AttachConsoleTest, SilentConnectionsAreDroppedSoTheSysopGetsIn) {
    auto c = door(3);
    std::string path = dir + "/node3.sock";
    EXPECT_EQ(c->deadline_us(), -1) << "nothing to wake for";
    int64_t before = pc_monotonic_us();
    std::vector<int> silent;
    // 64 connections that never say hello fill all the places. Servicing the door after each one
    // takes it in before the next connects.
    for (int i = 0; i < 64; ++i) {
        silent.push_back(connect_to(path));
        ASSERT_GE(silent.back(), 0);
        service(c.get(), 1);  // taken in, as a door's key polls would
    }
    // The first silent connection's time limit joins the door's wait.
    int64_t deadline = c->deadline_us();
    EXPECT_GT(deadline, before);
    EXPECT_LE(deadline, pc_monotonic_us() + 3000000);

    // Every place is taken: the sysop's console is turned away for now.
    int early = attach(path);
    Seen turned_away;
    read_console(c.get(), early, &turned_away, [&] { return turned_away.closed; });
    EXPECT_TRUE(turned_away.closed);
    close(early);

    // The wait ends at the deadline, and then the silent ones are gone.
    while (pc_monotonic_us() < deadline) usleep(20000);
    // Passing the deadline does nothing by itself; the overdue connections are dropped when the
    // door next looks at its input.
    c->input_ready();
    for (int fd : silent) {
        Seen s;
        read_console(c.get(), fd, &s, [&] { return s.closed; });
        close(fd);
        ASSERT_TRUE(s.closed);
    }
    // With the silent connections gone there is no time limit left to wait for, and the places are
    // free for the console attached next.
    EXPECT_EQ(c->deadline_us(), -1);
    int sysop = attach(path);
    uint8_t cells[4000];
    frame(cells, 5);
    c->present(cells, 0, 0, true);
    Seen s;
    read_console(c.get(), sysop, &s, [&] { return memcmp(s.screen.cells, cells, 4000) == 0; });
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(memcmp(s.screen.cells, cells, 4000), 0) << "the sysop's console is served";
    close(sysop);
}

// True while the process exists and is not only a zombie.
bool running(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] != 'Z';
}

TEST_F(AttachConsoleTest, ShellOnAConsoleEndsWhenTheDoorMust) {
    // Programs that will not end when asked, each with a child of its own:
    // one quiet, one that floods a console that has stopped reading.
    struct Case {
        // The work text becomes the last line of the script: "wait" stays silent until the child
        // ends, "yes" writes without end.
        const char* name;
        const char* work;
        bool console_reads;
    } cases[] = {
        {"a quiet program", "wait", true},
        {"a flood to a console that does not read", "yes", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = door(3);
        int fd = attach(dir + "/node3.sock");
        if (!k.console_reads) {
            int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        std::string key;
        attach_put_key(&key, 0x2000);  // Alt+D
        send_bytes(fd, key);
        uint16_t got = 0;
        // The key is taken before the program starts, so the console is known to be attached and
        // is the last one to have given a key.
        for (int i = 0; i < 2000 && got == 0; ++i) {
            c->input_ready();
            if (!c->key_poll(&got)) usleep(1000);
        }
        ASSERT_EQ(got, 0x2000);

        std::string pids = base + "/pids", program = base + "/stubborn";
        // Removes the list left by the previous case. Otherwise the thread below would take the
        // new program to be running already, and the old process ids would be checked.
        unlink(pids.c_str());
        // The script ignores HUP and TERM, and its sleeping child inherits that, so neither ends
        // when asked politely. The ids are written to a second file and then renamed, so the list
        // is complete from the moment it appears under its final name.
        std::ofstream(program) << "#!/bin/sh\ntrap '' HUP TERM\nsleep 100 &\necho $$ $! > " << pids
                               << ".new\nmv " << pids << ".new " << pids << "\n"
                               << k.work << "\n";
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        PcProgramWatch watch;
        // The read end of the pipe serves twice: as a descriptor for the running program's wait to
        // watch, and as the answer to must_end. The byte is never read, so once it is written
        // must_end keeps saying yes.
        watch.fds.push_back({stop[0], POLLIN});
        bool asked = false;
        watch.must_end = [&] {
            pollfd p = {stop[0], POLLIN, 0};
            asked = poll(&p, 1, 0) > 0;
            return asked;
        };
        // The door is told to end once the program runs.
        int64_t told_us = 0;
        std::thread signal([&] {
            // Waits up to five seconds for the list of ids, then another 200 ms so that the script
            // can reach its last line before the order to end is given.
            for (int i = 0; i < 500 && access(pids.c_str(), F_OK) != 0; ++i) usleep(10000);
            usleep(200000);
            told_us = pc_monotonic_us();
            ASSERT_EQ(write(stop[1], "x", 1), 1);
        });
        int result = 0;
        ASSERT_TRUE(c->run_program(program.c_str(), "", watch, &result));
        int64_t returned_us = pc_monotonic_us();
        signal.join();
        EXPECT_TRUE(asked);
        EXPECT_EQ(result, -1);
        // Asked, then made to after half a second: the door is gone within
        // two seconds, as the sysop is promised.
        EXPECT_LT(returned_us - told_us, 2000000);
        std::ifstream f(pids);
        pid_t shell = 0, child = 0;
        f >> shell >> child;
        // 0 would mean that the list was never written, and the checks on both processes would
        // then prove nothing.
        ASSERT_GT(shell, 0);
        EXPECT_FALSE(running(shell)) << "the program was made to end";
        // Its child was killed with it, and is gone a moment later.
        for (int i = 0; i < 100 && running(child); ++i) usleep(10000);
        EXPECT_FALSE(running(child)) << "and its child with it";

        // The console was told the shell began and ended, and gets the screen again.
        Seen s;
        read_console(c.get(), fd, &s, [&] { return s.shells.size() >= 2 && s.screens >= 1; });
        // The console that stopped reading can lose messages on the way, so the full sequence, 1
        // for the start and 0 for the end, is required just of the one that reads.
        if (k.console_reads) {
            EXPECT_EQ(s.shells, (std::vector<int>{1, 0}));
            EXPECT_GE(s.screens, 1);
        }
        close(stop[0]);
        close(stop[1]);
        close(fd);
    }
}

}  // namespace
