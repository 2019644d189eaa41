// The terminal console on a real pty: a child process has the pty as its
// controlling terminal and standard streams and runs the console; the test
// plays the terminal on the master side, with libvterm as the emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/base/term_render.h"
#include "platform/console/console.h"
#include "support/vterm_screen.h"

namespace {

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ---------------------------------------------------------------- the child

struct Screen {
    TermFrame f;
    Screen() { fill(' ', 0x07); }
    void fill(char ch, uint8_t attr) {
        for (int i = 0; i < TERM_CELLS; ++i) {
            f.cells[2 * i] = uint8_t(ch);
            f.cells[2 * i + 1] = attr;
        }
    }
    void text(int row, const std::string& s) {
        for (size_t c = 0; c < s.size() && c < 80; ++c)
            f.cells[(row * 80 + int(c)) * 2] = uint8_t(s[c]);
    }
    void show(PcConsole* con) {
        con->present(f.cells, f.cursor_row0, f.cursor_col0, f.cursor_visible);
    }
};

// Waits for keys as the host does: on the console's descriptor, until its
// deadline at the latest.
void wait_for_input(PcConsole* con, int max_ms) {
    pollfd p = {con->poll_fd(), POLLIN, 0};
    int timeout = max_ms;
    int64_t deadline = con->deadline_us();
    if (deadline >= 0) {
        int64_t left = (deadline - now_us()) / 1000 + 1;
        if (left < timeout) timeout = left < 0 ? 0 : int(left);
    }
    poll(&p, p.fd >= 0 ? 1 : 0, timeout);
}

void say(const std::string& s) {
    ssize_t r = write(1, s.data(), s.size());
    (void)r;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string hex(uint16_t k) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X ", k);
    return buf;
}

// Serves keys until q (or ten seconds pass); each other key goes to `on_key`.
int serve(PcConsole* con, const std::function<void(uint16_t)>& on_key) {
    int64_t until = now_us() + 10000000;
    while (now_us() < until) {
        wait_for_input(con, 100);
        uint16_t k;
        while (con->key_poll(&k)) {
            if (k == 0x1071) return 0;
            on_key(k);
        }
    }
    return 20;
}

// ---------------------------------------------------------------- the test side

class PtyTerminal {
public:
    explicit PtyTerminal(int rows = 25, int cols = 80) : vt(rows, cols) {
        winsize ws = {};
        ws.ws_row = uint16_t(rows);
        ws.ws_col = uint16_t(cols);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
    }

    ~PtyTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    void start(const std::function<int()>& body) {
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            if (slave_ > 1) close(slave_);
            setenv("TERM", "xterm", 1);
            _exit(body());
        }
        close(slave_);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }

    // Reads what the child wrote for up to ms milliseconds.
    void pump(int ms) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[65536];
        ssize_t r;
        while ((r = read(master_, buf, sizeof buf)) > 0) {
            std::string bytes(buf, size_t(r));
            raw += bytes;
            vt.feed(bytes);
        }
    }

    bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) {
        int64_t until = now_us() + int64_t(timeout_ms) * 1000;
        while (!done() && now_us() < until) pump(20);
        return done();
    }

    bool row_starts(int row, const std::string& text) {
        return vt.row_text(row).compare(0, text.size(), text) == 0;
    }

    void send(const std::string& bytes) {
        ssize_t r = write(master_, bytes.data(), bytes.size());
        (void)r;
    }

    // The terminal emulator goes away.
    void hang_up() {
        close(master_);
        master_ = -1;
    }

    // The terminal's modes, as the child's side has them.
    termios modes() {
        termios t;
        tcgetattr(master_ >= 0 ? master_ : slave_, &t);
        return t;
    }

    void resize(int rows, int cols) {
        winsize ws = {};
        ws.ws_row = uint16_t(rows);
        ws.ws_col = uint16_t(cols);
        vt.resize(rows, cols);
        ioctl(master_, TIOCSWINSZ, &ws);
    }

    // The child's exit code, after reading the rest of its output.
    int finish() {
        int64_t until = now_us() + 5000000;
        while (now_us() < until) {
            pump(20);
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                pump(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    VtermScreen vt;
    std::string raw;  // every byte the child wrote

private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

TEST(ConsoleTerm, DrawsReadsKeysSuspendsAndRestores) {
    PtyTerminal t;
    t.start([] {
        termios before, now;
        tcgetattr(0, &before);
        auto con = pc_make_terminal_console();
        if (!con) return 10;
        if (con->active() || con->poll_fd() >= 0)
            return 11;  // nothing taken before the first frame
        Screen s;
        s.text(0, "ready");
        s.show(con.get());
        tcgetattr(0, &now);
        if (now.c_lflag & (ICANON | ECHO | ISIG)) return 12;
        std::string keys;
        int r = serve(con.get(), [&](uint16_t k) {
            if (k == 0x1F73) {  // s: a child program runs
                con->suspend();
                termios cooked;
                tcgetattr(0, &cooked);
                say(same_modes(cooked, before) ? "SUSPENDED in normal mode\r\n"
                                               : "SUSPENDED in raw mode\r\n");
                con->resume();
                return;
            }
            keys += hex(k);
            s.text(1, keys);
            s.show(con.get());
        });
        con->restore();
        con->restore();
        tcgetattr(0, &now);
        say(same_modes(now, before) ? "MODES AS BEFORE\r\n" : "MODES CHANGED\r\n");
        return r;
    });
    ASSERT_TRUE(t.wait_for([&] { return t.row_starts(0, "ready"); })) << t.vt.row_text(0);
    EXPECT_NE(t.raw.find("\x1b[?1049h"), std::string::npos);
    // Up, a letter, Ctrl-C as a key (no signal), Alt+D by 8-bit meta, F12.
    t.send("\x1b[Aa\x03\xe4\x1b[24~");
    EXPECT_TRUE(t.wait_for([&] { return t.row_starts(1, "4800 1E61 2E03 2000 8600 "); }))
        << t.vt.row_text(1);
    // A lone ESC is the Esc key once the timeout passed.
    t.send("\x1b");
    EXPECT_TRUE(t.wait_for([&] { return t.row_starts(1, "4800 1E61 2E03 2000 8600 011B "); }))
        << t.vt.row_text(1);
    t.send("s");
    EXPECT_TRUE(t.wait_for([&] { return t.raw.find("SUSPENDED") != std::string::npos; }));
    EXPECT_NE(t.raw.find("SUSPENDED in normal mode"), std::string::npos);
    // Back on the alternate screen, drawn in full.
    EXPECT_TRUE(t.wait_for([&] {
        size_t resumed = t.raw.rfind("\x1b[?1049h");
        return resumed > t.raw.find("SUSPENDED") && t.row_starts(1, "4800 1E61");
    }));
    t.send("q");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_NE(t.raw.find("MODES AS BEFORE"), std::string::npos) << t.raw.substr(t.raw.size() - 100);
    // Given back: main screen, colours reset, cursor shown; only once.
    size_t leave = t.raw.rfind("\x1b[0m\x1b[?25h\x1b[?1049l");
    EXPECT_NE(leave, std::string::npos);
    EXPECT_LT(leave, t.raw.find("MODES AS BEFORE"));
    for (int r = 0; r < 25; ++r)
        EXPECT_FALSE(t.row_starts(r, "ready")) << "alternate screen still shown";
}

TEST(ConsoleTerm, ResizeRedrawsAndTooSmallShowsANotice) {
    PtyTerminal t;
    t.start([] {
        auto con = pc_make_terminal_console();
        if (!con) return 10;
        Screen s;
        s.text(0, "top");
        s.text(24, "bottom");
        s.show(con.get());
        return serve(con.get(), [](uint16_t) {});
    });
    ASSERT_TRUE(t.wait_for([&] { return t.row_starts(24, "bottom"); }));
    t.resize(20, 70);
    EXPECT_TRUE(t.wait_for([&] { return t.row_starts(19, "Terminal 70x20 is smaller"); }))
        << t.vt.row_text(19);
    EXPECT_TRUE(t.row_starts(0, "top"));
    t.resize(25, 80);
    EXPECT_TRUE(t.wait_for([&] { return t.row_starts(24, "bottom"); })) << t.vt.row_text(24);
    t.send("q");
    EXPECT_EQ(t.finish(), 0);
}

TEST(ConsoleTerm, ATerminalThatStopsReadingNeverBlocksTheDoor) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    PtyTerminal t;
    t.start([&] {
        auto con = pc_make_terminal_console();
        if (!con) return 10;
        Screen s;
        // Far more than the pty holds, while nobody reads it.
        for (int i = 0; i < 2000; ++i) {
            s.fill(char('A' + i % 26), uint8_t(0x07 + (i % 7) * 0x10));
            s.text(0, "frame " + std::to_string(i));
            s.show(con.get());
        }
        s.fill('#', 0x1E);
        s.text(0, "final");
        s.show(con.get());
        ssize_t w = write(ready[1], "x", 1);
        // Served as the door's waits serve it, until nothing is left to send.
        uint16_t k;
        while (con->deadline_us() >= 0) {
            wait_for_input(con.get(), 100);
            while (con->key_poll(&k)) {
            }
        }
        w = write(ready[1], "y", 1);
        (void)w;
        return serve(con.get(), [](uint16_t) {});
    });
    close(ready[1]);
    pollfd p = {ready[0], POLLIN, 0};
    // Limits with room for a machine loaded with builds: 2000 frames to lay out.
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "the console blocked on a full terminal";
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // Nobody reads, so the console can only run out of output to send by
    // giving up on what the terminal has not taken: the child says when.
    ASSERT_EQ(poll(&p, 1, 30000), 1) << "the backlog was never dropped";
    close(ready[0]);
    EXPECT_TRUE(t.wait_for(
        [&] {
            if (!t.row_starts(0, "final")) return false;
            for (int r = 1; r < 25; ++r)
                if (t.vt.row_text(r) != std::string(80, '#')) return false;
            return true;
        },
        30000))
        << t.vt.row_text(0) << "\n"
        << t.vt.row_text(1);
    EXPECT_NE(t.raw.find('\x18'), std::string::npos) << "the backlog was not dropped";
    t.send("q");
    EXPECT_EQ(t.finish(), 0);
}

TEST(ConsoleTerm, AnExitFromAnywhereGivesTheTerminalBack) {
    PtyTerminal t;
    termios before = t.modes();
    t.start([] {
        auto* con = pc_make_terminal_console().release();  // never destroyed
        if (!con) return 10;
        Screen s;
        s.text(0, "drawn");
        s.show(con);
        std::exit(3);
    });
    EXPECT_EQ(t.finish(), 3);
    EXPECT_TRUE(same_modes(t.modes(), before));
    size_t drawn = t.raw.find("drawn");
    ASSERT_NE(drawn, std::string::npos);
    EXPECT_NE(t.raw.find("\x1b[0m\x1b[?25h\x1b[?1049l", drawn), std::string::npos);
}

TEST(ConsoleTerm, AHungUpTerminalIsNoLongerWaitedOn) {
    PtyTerminal t;
    t.start([] {
        signal(SIGHUP, SIG_IGN);  // as under nohup: the door goes on
        auto con = pc_make_terminal_console();
        if (!con) return 10;
        Screen s;
        s.text(0, "drawn");
        s.show(con.get());
        int64_t until = now_us() + 5000000;
        uint16_t k;
        // Were the descriptor still waited on, every wait would return at
        // once with the hang-up: the door would spin.
        while (con->poll_fd() >= 0 && now_us() < until) {
            wait_for_input(con.get(), 50);
            con->key_poll(&k);
        }
        return con->poll_fd() < 0 ? 0 : 21;
    });
    ASSERT_TRUE(t.wait_for([&] { return t.row_starts(0, "drawn"); }));
    t.hang_up();
    EXPECT_EQ(t.finish(), 0);
}
