// The sysop's terminal as the local console. The screen is drawn on the
// terminal's alternate screen in raw mode; keys are read without blocking
// and decoded into BIOS keys.
//
// The terminal is reached through a descriptor of our own (the terminal of
// standard output reopened, or /dev/tty), so that making it non-blocking does
// not touch the descriptors the door shares with its parent. Output never
// blocks the door: what the terminal cannot take yet is kept and sent when
// it can, newer frames meanwhile only replace the wanted frame; output that
// has not moved for a while is dropped, and the screen is redrawn in full.
//
// A terminal smaller than 80x25 shows the top-left part of the screen that
// fits, with a one-line notice below it asking for a larger terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/key_decode.h"
#include "platform/base/monotonic.h"
#include "platform/base/term_mode.h"
#include "platform/base/term_render.h"
#include "platform/console/console.h"
#include "platform/console/console_terminfo.h"

namespace {

// Output that has not moved for this long is dropped for a full redraw.
constexpr int64_t kStalledUs = 2000000;
// While output waits, the machine is asked back this often to send it.
constexpr int64_t kRetryUs = 20000;
// How long giving the terminal back may wait for it to take the bytes.
constexpr int kLeaveWaitMs = 500;
// Keys are read at most this often, not at every service of the machine.
constexpr int64_t kReadIntervalUs = 1000;

// Ends an escape sequence the terminal may be in the middle of after output
// was dropped (CAN). A character, not a one-character string: assigning the
// latter to a std::string trips a false -Wrestrict in GCC 12 at -O3 (GCC bug
// 105329).
const char kCancel = '\x18';
const char kEnterScreen[] = "\x1b[?1049h";
const char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The Linux console has no alternate screen: leave it clean instead.
const char kLeaveLinuxConsole[] = "\x1b[0m\x1b[?25h\x1b[2J\x1b[H";

volatile sig_atomic_t g_resized = 0;

void on_winch(int) {
    g_resized = 1;
}

class TerminalConsole;
TerminalConsole* g_live = nullptr;
void restore_at_exit();

class TerminalConsole : public PcConsole {
public:
    TerminalConsole(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
        const char* term = getenv("TERM");
        linux_console_ = term && strncmp(term, "linux", 5) == 0;
        bce_ = terminfo_erases_in_background(term, out_fd_);
    }

    ~TerminalConsole() override {
        restore();
        if (g_live == this) g_live = nullptr;
        if (in_fd_ != out_fd_) close(in_fd_);
        close(out_fd_);
    }

    void present(const uint8_t* cells, int row0, int col0, bool cursor_visible) override {
        changed_rows_ |= term_changed_rows(frame_.cells, cells);
        memcpy(frame_.cells, cells, sizeof frame_.cells);
        frame_.cursor_row0 = row0;
        frame_.cursor_col0 = col0;
        frame_.cursor_visible = cursor_visible;
        dirty_ = true;
        if (!taken_ && !given_back_) take();
        draw();
    }

    // A wait that found the terminal readable is read at once; one that
    // found it empty counts as a look.
    void input_ready() override { last_read_us_ = -kReadIntervalUs; }
    void input_idle() override { last_read_us_ = pc_monotonic_us(); }

    bool key_poll(uint16_t* key) override {
        if (!taken_ || suspended_) return false;
        int64_t now = pc_monotonic_us();
        if (keys_.empty() && !input_gone_ && now - last_read_us_ >= kReadIntervalUs) read_keys(now);
        if (keys_.empty()) {
            std::vector<uint16_t> keys;
            key_decoder_timeout(&decoder_, now, &keys);
            keys_.insert(keys_.end(), keys.begin(), keys.end());
        }
        draw();
        if (keys_.empty()) return false;
        *key = keys_.front();
        keys_.pop_front();
        return true;
    }

    int poll_fd() override { return taken_ && !suspended_ && !input_gone_ ? in_fd_ : -1; }

    int64_t deadline_us() override {
        if (!taken_ || suspended_) return -1;
        int64_t deadline = key_decoder_deadline(decoder_);
        if (!pending_.empty() || (dirty_ && !broken_)) {
            int64_t retry = last_try_us_ + kRetryUs;
            if (deadline < 0 || retry < deadline) deadline = retry;
        }
        return deadline;
    }

    bool active() override { return taken_; }

    // The bell at each tone of the speaker (--speaker=bell), after what is
    // drawn already, so that it never splits a sequence.
    void speaker(unsigned hz) override {
        bool ring = hz != 0 && hz != bell_hz_;
        bell_hz_ = hz;
        if (!ring || !taken_ || suspended_ || broken_) return;
        pending_ += '\a';
        send();
    }

    void suspend() override {
        if (!taken_ || suspended_) return;
        leave();
        suspended_ = true;
    }

    void resume() override {
        if (!taken_ || !suspended_) return;
        suspended_ = false;
        enter();
        draw();
    }

    void restore() override {
        if (!taken_) return;
        if (!suspended_) leave();
        sigaction(SIGWINCH, &saved_winch_, nullptr);
        taken_ = false;
        suspended_ = false;
        given_back_ = true;
    }

private:
    int in_fd_, out_fd_;
    unsigned bell_hz_ = 0;
    bool linux_console_ = false;
    bool bce_ = false;
    bool taken_ = false, suspended_ = false, given_back_ = false;
    bool broken_ = false;      // output failed (hang-up): nothing more is drawn
    bool input_gone_ = false;  // input ended (hang-up): no more keys
    termios saved_in_{}, saved_out_{};
    bool separate_out_ = false;  // output goes to another terminal than input
    struct sigaction saved_winch_ {};

    TermFrame frame_;     // the frame the door wants shown
    bool dirty_ = false;  // frame_ is not drawn yet
    // The rows of frame_ that changed since the last render.
    TermRows changed_rows_ = TERM_ALL_ROWS;
    TermScreen screen_;       // what the terminal shows once pending_ is sent
    std::string pending_;     // bytes the terminal has not taken yet
    bool cut_short_ = false;  // output was dropped, perhaps inside a sequence
    int64_t last_progress_us_ = 0, last_try_us_ = 0;

    KeyDecoder decoder_;
    std::deque<uint16_t> keys_;
    int64_t last_read_us_ = -kReadIntervalUs;

    void take() {
        if (tcgetattr(in_fd_, &saved_in_) != 0) {
            given_back_ = true;  // not a terminal after all: stay headless
            return;
        }
        struct stat in_st, out_st;
        separate_out_ = fstat(in_fd_, &in_st) == 0 && fstat(out_fd_, &out_st) == 0 &&
                        in_st.st_rdev != out_st.st_rdev;
        if (separate_out_ && tcgetattr(out_fd_, &saved_out_) != 0) separate_out_ = false;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_winch;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, &saved_winch_);
        static bool exit_net = false;
        if (!exit_net) {
            atexit(restore_at_exit);
            exit_net = true;
        }
        g_live = this;
        taken_ = true;
        enter();
    }

    // Raw mode, the alternate screen, and a full redraw to come.
    void enter() {
        termios raw = saved_in_;
        pc_termios_raw(&raw);
        tcsetattr(in_fd_, TCSANOW, &raw);
        if (separate_out_) {
            termios out = saved_out_;
            out.c_oflag &= ~tcflag_t(OPOST);
            tcsetattr(out_fd_, TCSANOW, &out);
        }
        g_resized = 0;
        query_size();
        key_decoder_reset(&decoder_);
        pending_.clear();
        if (!linux_console_) pending_ = kEnterScreen;
        dirty_ = true;
        last_progress_us_ = pc_monotonic_us();
    }

    // The terminal back in its own modes on its main screen.
    void leave() {
        std::string bytes;
        if (!pending_.empty() || cut_short_) {
            tcflush(out_fd_, TCOFLUSH);
            bytes = kCancel;
        }
        pending_.clear();
        cut_short_ = false;
        bytes += linux_console_ ? kLeaveLinuxConsole : kLeaveScreen;
        write_bounded(bytes);
        tcsetattr(in_fd_, TCSANOW, &saved_in_);
        if (separate_out_) tcsetattr(out_fd_, TCSANOW, &saved_out_);
        key_decoder_reset(&decoder_);
    }

    void query_size() {
        winsize ws;
        int rows = PC_ROWS, cols = PC_COLS;
        if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            rows = ws.ws_row;
            cols = ws.ws_col;
        }
        term_screen_init(&screen_, rows, cols, bce_);
    }

    void read_keys(int64_t now) {
        last_read_us_ = now;
        uint8_t buf[256];
        std::vector<uint16_t> keys;
        for (;;) {
            ssize_t r = read(in_fd_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            // End of input or an error other than "nothing now": the
            // terminal hung up, and waiting on it would return at once.
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) input_gone_ = true;
            if (r <= 0) break;
            key_decoder_feed(&decoder_, buf, size_t(r), now, &keys);
            if (size_t(r) < sizeof buf) break;
        }
        keys_.insert(keys_.end(), keys.begin(), keys.end());
    }

    // Sends what is pending, as far as the terminal takes it now.
    void send() {
        last_try_us_ = pc_monotonic_us();
        size_t sent = 0;
        while (sent < pending_.size()) {
            ssize_t w = write(out_fd_, pending_.data() + sent, pending_.size() - sent);
            if (w > 0) {
                sent += size_t(w);
                last_progress_us_ = last_try_us_;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                broken_ = true;
                pending_.clear();
                return;
            }
        }
        pending_.erase(0, sent);
    }

    void draw() {
        if (!taken_ || suspended_ || broken_) return;
        if (g_resized) {
            g_resized = 0;
            query_size();
            dirty_ = true;
        }
        if (!pending_.empty()) {
            send();
            if (!pending_.empty()) {
                if (pc_monotonic_us() - last_progress_us_ >= kStalledUs) drop_backlog();
                return;
            }
        }
        if (!dirty_) return;
        dirty_ = false;
        if (cut_short_) pending_ = kCancel;
        cut_short_ = false;
        term_render(&screen_, frame_, &pending_, changed_rows_);
        changed_rows_ = 0;
        if (pending_.empty()) return;
        last_progress_us_ = pc_monotonic_us();
        send();
    }

    // The terminal has taken nothing for a long while: forget what it has
    // not taken yet, and draw everything again once it takes bytes.
    void drop_backlog() {
        tcflush(out_fd_, TCOFLUSH);
        pending_.clear();
        cut_short_ = true;
        term_invalidate(&screen_);
        dirty_ = true;
    }

    // Writes, waiting for the terminal at most kLeaveWaitMs in all.
    void write_bounded(const std::string& bytes) {
        size_t sent = 0;
        int64_t until = pc_monotonic_us() + kLeaveWaitMs * 1000;
        while (sent < bytes.size() && !broken_) {
            ssize_t w = write(out_fd_, bytes.data() + sent, bytes.size() - sent);
            if (w > 0) {
                sent += size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
            int64_t left = until - pc_monotonic_us();
            if (left <= 0) return;
            pollfd p = {out_fd_, POLLOUT, 0};
            poll(&p, 1, int(left / 1000) + 1);
        }
    }
};

// A safety net for an end through exit() that passes by the host.
void restore_at_exit() {
    if (g_live) g_live->restore();
}

int open_terminal(const char* path) {
    return path ? open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
}

bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

std::unique_ptr<PcConsole> pc_make_terminal_console() {
    int in = -1, out = -1;
    if (isatty(0) && isatty(1)) {
        out = open_terminal(ttyname(1));
        if (out >= 0) {
            in = same_terminal(0, out) ? out : open_terminal(ttyname(0));
            if (in < 0) {
                close(out);
                out = -1;
            }
        }
    }
    if (out < 0) {
        out = in = open_terminal("/dev/tty");
        if (out < 0) return nullptr;
    }
    return std::make_unique<TerminalConsole>(in, out);
}
