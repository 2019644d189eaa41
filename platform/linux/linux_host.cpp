#include "platform/linux/linux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/cp437.h"
#include "platform/base/monotonic.h"
#include "platform/console/console.h"
#include "platform/line/line_caller.h"
#include "platform/line/lines.h"
#include "platform/linux/caller_hold.h"
#include "platform/linux/linux_speaker.h"
#include "platform/linux/sysop_place.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/history.h"
#include "platform/sysop/notify.h"
#include "platform/sysop/sysop_line.h"

namespace {

// The write end of the live host's wake pipe, for the signal handler, which
// cannot reach the object; -1 while there is none.
volatile sig_atomic_t g_signal_wake_fd = -1;
// The live host, for the same handler and for the backends' warnings.
PcHost* volatile g_live_host = nullptr;
// The console socket's and the sound card's problems go where the door's
// other faults go.
void warn_sysop(const char* line) {
    std::string text = std::string("yarrow: ") + line + "\n";
    if (PcHost* host = g_live_host) host->tell_sysop(text.data(), text.size());
}

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t w = ::write(fd, text, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        text += w;
        length -= size_t(w);
    }
}

void on_signal(int sig) {
    // Hang-up of the terminal or termination: end through the exit handlers
    // at the next service of the machine.
    (void)sig;
    PcHost* host = g_live_host;
    if (host && host->machine.request_exit) host->machine.request_exit(0);
    int fd = g_signal_wake_fd;
    if (fd >= 0) {
        char b = 1;
        ssize_t r = write(fd, &b, 1);
        (void)r;
    }
}

// Every line is the caller's: Enter folded, and the caller's character set,
// which Auto decides now from a probe of the terminal and, for a line that
// the BBS hands over (standard input and output, a descriptor), its TERM.
std::unique_ptr<PcLine> caller_line(std::unique_ptr<PcLine> line, const MachineConfig& o,
                                    LineKind kind = LineKind::Stdio) {
    bool from_bbs = kind == LineKind::Stdio || kind == LineKind::Fd || kind == LineKind::TelnetFd;
    return pc_make_caller_line(std::move(line), o.caller_charset,
                               from_bbs ? getenv("TERM") : nullptr);
}

class LinuxHost : public PcHost {
public:
    LinuxHost(std::unique_ptr<PcConsole> console, bool stdout_is_line, const MachineConfig& o)
        : console_(std::move(console)), stdout_is_line_(stdout_is_line), options_(o) {
        // A signal wakes the host's wait through this pipe.
        if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) == 0) g_signal_wake_fd = wake_pipe_[1];
        g_live_host = this;
    }

    ~LinuxHost() override {
        if (g_live_host == this) g_live_host = nullptr;
        if (g_signal_wake_fd == wake_pipe_[1]) g_signal_wake_fd = -1;
        for (int fd : wake_pipe_)
            if (fd >= 0) close(fd);
    }

    std::unique_ptr<PcLine> lines_[4];
    std::unique_ptr<HostSpeaker> speaker_;
    std::unique_ptr<PcConsole> attach_;  // the sysop's consoles elsewhere, or null
    bool stdio_callers_ = false;         // see streams_are_callers()
    bool sysop_terminal_ = false;        // see sysop_place_at_terminal()
    bool remote_logon_ = false;          // see linux_make_host()

    int64_t now_us() override { return pc_monotonic_us(); }

    PcHostTime time_of_day() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The door reads the time of day in every polling loop (the BIOS
        // tick count of each byte sent); the local time is worked out once
        // a second.
        if (ts.tv_sec != tod_second_) {
            localtime_r(&ts.tv_sec, &tod_);
            tod_second_ = ts.tv_sec;
        }
        return PcHostTime{tod_.tm_hour, tod_.tm_min, tod_.tm_sec, int(ts.tv_nsec / 10000000)};
    }

    int64_t calendar_seconds() override { return int64_t(time(nullptr)); }

    int quiet_calls() override { return 1023; }

    void wait(int64_t max_us) override {
        // The program waits: whatever its screen is, it is shown now.
        release_console();
        pollfd fds[16];
        PcLine* owner[16] = {};
        int n = 0;
        if (wake_pipe_[0] >= 0) fds[n++] = {wake_pipe_[0], POLLIN, 0};
        int cfd = console_->poll_fd();
        int console_slot = -1;
        if (cfd >= 0) {
            console_slot = n;
            fds[n++] = {cfd, POLLIN, 0};
        }
        int afd = attach_ ? attach_->poll_fd() : -1;
        int attach_slot = -1;
        if (afd >= 0) {
            attach_slot = n;
            fds[n++] = {afd, POLLIN, 0};
        }
        for (auto& l : lines_) {
            if (!l) continue;
            int fd = l->poll_fd();
            if (fd >= 0) {
                owner[n] = l.get();
                fds[n++] = {fd, POLLIN, 0};
            }
            fd = l->output_fd();
            if (fd >= 0) fds[n++] = {fd, POLLOUT, 0};
            fd = l->output_done_fd();
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        }
        int64_t attach_deadline = attach_ ? attach_->deadline_us() : -1;
        for (int64_t deadline : {console_->deadline_us(), attach_deadline}) {
            if (deadline < 0) continue;
            int64_t left = deadline - now_us();
            if (left < max_us) max_us = left < 0 ? 0 : left;
        }
        int timeout_ms = int((max_us + 999) / 1000);
        // The caller's bytes are out: the page history is written now.
        if (timeout_ms > 0) history_flush();
        int r = poll(fds, nfds_t(n), timeout_ms);
        if (r > 0 && wake_pipe_[0] >= 0 && (fds[0].revents & POLLIN)) {
            char buf[16];
            ssize_t got = read(wake_pipe_[0], buf, sizeof buf);
            (void)got;
        }
        for (int i = 0; r > 0 && i < n; ++i)
            if (owner[i] && fds[i].revents) owner[i]->input_ready();
        if (console_slot >= 0 && r >= 0) {
            if (fds[console_slot].revents)
                console_->input_ready();
            else
                console_->input_idle();
        }
        if ((r > 0 && attach_slot >= 0 && fds[attach_slot].revents) ||
            (attach_deadline >= 0 && now_us() >= attach_deadline))
            attach_->input_ready();
    }

    // A remote session with no line named for its port: the caller is on
    // standard input and output. Until the door first talks through the port
    // after opening it, the local screen is held back, so that a terminal
    // that turns out to be the caller's is never drawn on.
    void port_opened(int index) override {
        if (index >= 0 && index < 4) port_open_[index] = true;
        if (index >= 0 && index < 4 && lines_[index]) drop_early_input(lines_[index].get());
        if (!default_line_wanted(index)) return;
        holding_console_ = true;
    }

    void port_used(int index) override {
        if (!default_line_wanted(index)) return;
        std::string error;
        lines_[index] = caller_line(pc_make_line("stdio", &error), options_);
        if (!lines_[index]) return;
        drop_early_input(lines_[index].get());
        stdio_attached_ = true;
        // A session that would wait on nobody ends at once, and says why.
        if (const char* why = streams_without_caller()) {
            std::string text = std::string("yarrow: no caller on standard input and output (") +
                               why +
                               "), and no other line named for the caller's port: give the "
                               "caller's line with --com1 (a socket the BBS passes as %H: "
                               "--com1=telnet-fd:%H)\n";
            tell_sysop(text.data(), text.size());
            if (machine.request_exit) machine.request_exit(1);
        }
        if (options_.console == ConsoleChoice::Auto) {
            console_->restore();
            console_ = pc_make_null_console();
            stdout_is_line_ = true;
        }
        release_console();
    }

    // A descriptor the door names is attached at once, so that a bad one is
    // reported before the session starts; stdio is the default already.
    bool name_line(int index, const char* setting, char* reason, size_t size) override {
        if (index < 0 || index > 3 || options_.com[index].kind != LineKind::Default ||
            lines_[index])
            return true;
        LineSetting line;
        std::string error;
        if (machine_parse_line(setting, &line, &error) && line.kind == LineKind::Stdio) return true;
        lines_[index] = caller_line(pc_make_line(setting, &error), options_);
        if (lines_[index]) {
            stdio_callers_ = false;  // the caller is on that descriptor
            return true;
        }
        snprintf(reason, size, "%s", error.c_str());
        return false;
    }

    bool key_poll(uint16_t* key) override {
        if (console_->key_poll(key)) {
            last_key_attached_ = false;
            return true;
        }
        if (attach_ && attach_->key_poll(key)) {
            last_key_attached_ = true;
            return true;
        }
        return false;
    }

    void present(const uint8_t* cells, int row0, int col0, bool visible) override {
        // The attached consoles are never the caller's terminal.
        if (attach_) attach_->present(cells, row0, col0, visible);
        if (holding_console_) return;
        console_->present(cells, row0, col0, visible);
    }

    void session(const PcSessionFacts& facts) override {
        if (attach_) attach_->session(facts);
    }

    int sysop_consoles() override { return attach_ ? attach_->attached() : 0; }

    void console_write(const char* text, size_t length) override {
        // Kept for a program started from an attached console, which shows
        // them before the program's own output.
        if (greeting_.size() + length <= 4096) greeting_.append(text, length);
        // While the screen is drawn in the terminal, the console's text is
        // kept and written out once the terminal is given back, so a
        // message printed on the way out stays readable.
        if (console_->active() && !suspended_) {
            replay_.append(text, length);
            return;
        }
        int fd = stdout_is_line_ ? 2 : 1;
        // A terminal shows the PC's characters as their glyphs; a file or a
        // pipe gets the bytes as the door wrote them, and so does the
        // caller's line, whose terminal takes the PC's own characters.
        bool callers = streams_are_callers() && (same_file(fd, 0) || same_file(fd, 1));
        // A sysop's own terminal reads the PC's characters as glyphs when it
        // takes UTF-8.
        if (callers && sysop_terminal_ && sysop_place_terminal_utf8()) callers = false;
        if (callers) {
            // After what the door sent through the line, never before it.
            for (auto& l : lines_)
                if (l) l->drain();
            write_all(fd, text, length);
            caller_told_ = true;
            return;
        }
        // A caller on a line the door was given by name reads the message
        // there too, should the door end with it.
        if (remote_logon_ && !streams_are_callers() && caller_message_.size() + length <= 4096)
            caller_message_.append(text, length);
        // Standard error beside the caller's line is read by the sysop: what
        // the caller typed (a bell echoed) is shown in caret form, as in the
        // page log, and acts on no terminal.
        bool carets = fd == 2;
        bool tty = isatty(fd);
        std::string shown;
        for (size_t i = 0; i < length; ++i) {
            uint8_t b = uint8_t(text[i]);
            if (carets && (b < 32 || b == 127) && b != '\n') {
                shown += '^';
                shown += b == 127 ? '?' : char(b + '@');
            } else if (b < 0x80 || !tty) {
                shown += char(b);
            } else {
                const Cp437Glyph& g = cp437_glyph(b);
                shown.append(g.bytes, g.length);
            }
        }
        write_all(fd, shown.data(), shown.size());
    }

    // The standard streams carry the caller: a line on them, or, until the
    // drop file says otherwise, a session started without LOCAL and with no
    // other line or console named.
    bool streams_are_callers() const {
        return stdout_is_line_ || stdio_attached_ || stdio_callers_;
    }

    // Whether a line for the sysop may go to standard error.
    bool stderr_free() {
        SysopStreams s;
        // Streams that can carry no caller (/dev/null) relay nothing to one.
        s.callers_on_streams = streams_are_callers() && !streams_without_caller();
        s.sysop_terminal = sysop_terminal_;
        for (auto& l : lines_)
            if (l && l->poll_fd() >= 0 && same_file(2, l->poll_fd()))
                s.stderr_is_callers_line = true;
        return sysop_place_stderr_free(s);
    }

    void page_event(const PcPageEvent& event) override {
        // A notifier's output over the drawn screen would stay there until
        // those cells change: it goes nowhere then, as on the caller's line.
        bool drawn_over = console_->active() && !suspended_ && isatty(2);
        bool stderr_free = this->stderr_free() && !drawn_over;
        const NotifySettings& n = options_.notify;
        // Only syslog asked for is checked here: a notification that fails
        // while standard error is taken is the one other use, and that is
        // the failure's own line.
        std::string reason;
        if (n.syslog && !syslog_checked_) {
            syslog_checked_ = true;
            if (!notify_syslog_reachable(&reason))
                warn_sysop(("no syslog socket (" + reason +
                            "): notifications to syslog, and the lines of those not "
                            "delivered, are lost")
                               .c_str());
        }
        PcPageEvent e = event;
        if (e.outcome == PC_PAGE_CHAT || e.outcome == PC_PAGE_ANSWERED)
            e.from = !last_key_attached_ ? PC_FROM_TERMINAL
                     : attach_           ? attach_->last_key_from()
                                         : PC_FROM_CONSOLE;
        history_send(options_.history, e, stderr_free);
        notify_send(n, e, stderr_free);
    }

    // --speaker=bell: the terminal the local screen is drawn on rings at
    // each tone; without one, that is said once.
    void ring_bell(unsigned hz) {
        if (console_->active()) {
            console_->speaker(hz);
        } else if (hz != 0 && !bell_unheard_said_) {
            bell_unheard_said_ = true;
            warn_sysop(
                "--speaker=bell: no terminal of the sysop's here to ring (the local screen "
                "is not drawn): the alarm is silent");
        }
    }

    void tell_sysop(const char* text, size_t length) override {
        if (!stderr_free()) {
            sysop_line_write(text, length, false);
            return;
        }
        // Written over the drawn screen it would be lost at the next frame;
        // it is kept for when the terminal is given back.
        if (console_->active() && !suspended_ && isatty(2)) {
            error_replay_.append(text, length);
            return;
        }
        write_all(2, text, length);
    }

    int console_getline(char* buffer, int size) override {
        std::string line;
        for (;;) {
            char c;
            ssize_t r = ::read(0, &c, 1);
            if (r < 0 && errno == EINTR) {
                machine.service();  // a hang-up ends the door here too
                continue;
            }
            if (r <= 0) {
                if (line.empty()) return -1;
                break;
            }
            if (c == '\n') break;
            line += c;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t n = line.size() < size_t(size - 1) ? line.size() : size_t(size - 1);
        memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
        return int(n);
    }

    void speaker(unsigned hz) override {
        if (speaker_) speaker_->tone(hz);
        if (options_.speaker == SpeakerChoice::Bell) ring_bell(hz);
        if (attach_) attach_->speaker(hz);
    }

    bool speaker_unheard(std::string* why) override {
        if (options_.speaker == SpeakerChoice::None) return false;  // as asked
        if (options_.speaker == SpeakerChoice::Bell) {
            if (console_->active()) return false;
            *why =
                "--speaker=bell: the local screen is drawn on no terminal here, so no bell "
                "rings; --console=terminal draws it on the sysop's terminal";
            return true;
        }
        if (speaker_ && strcmp(speaker_->kind(), "console") == 0) return false;
        return !pc_speaker_will_sound(options_.speaker, options_.speaker_device, why);
    }

    PcLine* line(int index) override {
        return index >= 0 && index < 4 ? lines_[index].get() : nullptr;
    }

    const char* streams_without_caller() override {
        for (int fd : {0, 1}) {
            struct stat st;
            if (fstat(fd, &st) != 0)
                return fd == 0 ? "standard input is closed" : "standard output is closed";
            struct stat null;
            if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev)
                return fd == 0 ? "standard input is /dev/null" : "standard output is /dev/null";
        }
        return nullptr;
    }

    int run_program(const char* host_path) override {
        caller_message_.clear();  // the sysop's, not a message for the caller
        std::string greeting;
        greeting.swap(greeting_);
        // The sysop asked from an attached console: the program runs there.
        int result;
        if (last_key_attached_ && attach_ &&
            attach_->run_program(host_path, greeting, program_watch(), &result))
            return result;
        console_->suspend();
        suspended_ = true;
        // The terminal is the child's now: what the door wrote for it (the
        // shell's greeting) belongs on it before the child starts.
        write_replay();
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGHUP, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            if (stdout_is_line_ || stdio_attached_) {
                // The standard streams are the caller's line: the child gets
                // the sysop's terminal instead, or nothing, never the caller.
                int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
                if (tty < 0) tty = open("/dev/null", O_RDWR);
                if (tty >= 0) {
                    dup2(tty, 0);
                    dup2(tty, 1);
                    dup2(tty, 2);
                    if (tty > 2) close(tty);
                }
            }
            execl(host_path, host_path, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                if (machine.exit_requested()) end_child(pid, &status);
            }
        }
        suspended_ = false;
        console_->resume();
        if (pid < 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const char* shell() override {
        const char* s = getenv("SHELL");
        return s && *s ? s : "/bin/sh";
    }

    void ending(int code) override {
        if (code != 0) show_caller_the_message();
    }

    void exit(int code) override {
        history_flush();
        speaker_.reset();  // silent, and the sound thread is gone
        if (attach_) {
            attach_->ending(code);
            attach_->restore();
        }
        console_->restore();
        for (auto& l : lines_)
            if (l) l->restore();
        write_replay();
        write_all(2, error_replay_.data(), error_replay_.size());
        std::exit(code);
    }

private:
    int wake_pipe_[2] = {-1, -1};
    time_t tod_second_ = -1;
    tm tod_{};

    bool default_line_wanted(int index) const {
        if (index < 0 || index > 3 || lines_[index] ||
            options_.com[index].kind != LineKind::Default)
            return false;
        return !stdio_attached_ && !stdout_is_line_;  // stdio not taken already
    }

    // What reached the line before the door asked anything is not the
    // caller's answer: a BBS may relay the Enter typed after its menu's
    // hot key (WWIV in Listen Socket Port mode).
    static void drop_early_input(PcLine* line) {
        uint8_t buffer[512];
        line->input_ready();
        while (line->read(buffer, sizeof buffer) > 0) {
        }
    }

    void release_console() {
        if (!holding_console_) return;
        holding_console_ = false;
        machine.invalidate_screen();  // what was held back is drawn in full
    }

    // The door is to end while its child runs: the child is asked to end
    // (an interactive shell ignores SIGTERM but not SIGHUP), and made to
    // after half a second.
    static void end_child(pid_t pid, int* status) {
        kill(pid, SIGHUP);
        kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, status, WNOHANG) == pid) return;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
        }
    }

    // While a program runs on an attached console the door still ends at a
    // signal, and the program with it when the caller hangs up on a port
    // the door opened: the door's own carrier check then ends the door.
    PcProgramWatch program_watch() {
        PcProgramWatch w;
        if (wake_pipe_[0] >= 0) w.fds.push_back({wake_pipe_[0], POLLIN});
        for (int i = 0; i < 4; ++i) {
            PcLine* l = port_open_[i] ? lines_[i].get() : nullptr;
            if (!l) continue;
            // Only the hang-up: the caller's keys wait for the door.
            if (l->poll_fd() >= 0) w.fds.push_back({l->poll_fd(), POLLRDHUP});
            int64_t status = l->status_wait_us();
            if (status >= 0 && (w.every_us < 0 || status < w.every_us)) w.every_us = status;
        }
        w.must_end = [this] {
            char buf[16];
            while (wake_pipe_[0] >= 0 && read(wake_pipe_[0], buf, sizeof buf) > 0) {
            }
            if (machine.exit_requested()) return true;
            for (int i = 0; i < 4; ++i) {
                PcLine* l = port_open_[i] ? lines_[i].get() : nullptr;
                if (!l) continue;
                pollfd p = {l->poll_fd(), POLLRDHUP, 0};
                if (p.fd >= 0 && poll(&p, 1, 0) > 0 &&
                    (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    return true;
                if (p.fd < 0 || l->status_wait_us() >= 0) {
                    if (!l->dcd()) return true;
                }
            }
            return false;
        };
        return w;
    }

    // The door ends with a message for the caller: sent whole to the
    // caller's line and held there a few seconds (platform/linux/caller_hold.h).
    void show_caller_the_message() {
        std::vector<CallerInput> inputs;
        bool told = caller_told_;
        for (auto& l : lines_) {
            if (!l) continue;
            if (l->poll_fd() < 0) return;  // the caller hung up
            if (!caller_message_.empty()) {
                l->write(reinterpret_cast<const uint8_t*>(caller_message_.data()),
                         caller_message_.size());
                told = true;
            }
            l->drain();
            inputs.push_back({l.get(), l->poll_fd()});
        }
        caller_message_.clear();
        if (!told || sysop_terminal_) return;
        if (caller_told_ && isatty(1)) tcdrain(1);
        if (streams_are_callers() && !stdio_attached_) inputs.push_back({nullptr, 0});
        // A line already lost is a caller who hung up: nobody to hold for.
        if (inputs.empty()) return;
        caller_hold(inputs, wake_pipe_[0], kCallerHoldMs);
    }

    void write_replay() {
        if (replay_.empty()) return;
        std::string text;
        text.swap(replay_);
        console_write(text.data(), text.size());
    }

    std::unique_ptr<PcConsole> console_;
    bool stdout_is_line_;
    MachineConfig options_;
    bool holding_console_ = false;
    bool stdio_attached_ = false;
    std::string replay_;
    std::string error_replay_;
    bool suspended_ = false;
    bool bell_unheard_said_ = false;
    bool syslog_checked_ = false;
    bool last_key_attached_ = false;
    bool port_open_[4] = {};      // the door has opened the COM port: its line is the caller's
    std::string greeting_;        // console text since the last program
    bool caller_told_ = false;    // console text went to the caller on the standard streams
    std::string caller_message_;  // console text for a caller on a named line
};

}  // namespace

// The console socket's folder cannot be used (another user made it first,
// say): a door nobody can attach to, told where the sysop looks even when
// standard error is free (syslog at LOG_WARNING too), and on the status bar.
void warn_console_place(const char* line) {
    warn_sysop(line);
    auto* host = static_cast<LinuxHost*>(g_live_host);
    std::string text = std::string("yarrow: ") + line;
    if (host && host->stderr_free()) sysop_line_write(text.data(), text.size(), false);
    if (host && host->machine.sysop_notice)
        host->machine.sysop_notice("NOCON", "no console socket");
}

std::unique_ptr<PcHost> linux_make_host(MachineConfig& o, std::string* error, int* exit_code,
                                        bool remote_logon) {
    if (exit_code) *exit_code = 2;
    if (!notify_check(o.notify, error)) return nullptr;
    bool stdio_line = false;
    for (const auto& c : o.com)
        if (c.kind == LineKind::Stdio) stdio_line = true;
    std::unique_ptr<PcConsole> console;
    // A caller on a terminal at standard input and output owns that
    // terminal: the sysop's screen must never be drawn on it.
    if (o.console == ConsoleChoice::Terminal && stdio_line && (isatty(0) || isatty(1))) {
        *error =
            "--console=terminal: the terminal on standard input and output is the caller's line";
        return nullptr;
    }
    if (o.console == ConsoleChoice::Terminal || (o.console == ConsoleChoice::Auto && !stdio_line)) {
        console = pc_make_terminal_console();
        if (!console && o.console == ConsoleChoice::Terminal) {
            *error = "no terminal to draw the local screen on";
            return nullptr;
        }
    }
    // A local logon whose standard streams are a terminal the door cannot
    // take (another user's, with no controlling terminal: su USER -c) would
    // ask for the name there, then draw nothing and hear no key.
    if (!console && !remote_logon && o.console == ConsoleChoice::Auto && isatty(0) && isatty(1)) {
        const char* name = ttyname(1);
        int fd = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        std::string why = fd >= 0 ? "no controlling terminal" : strerror(errno);
        if (fd >= 0) close(fd);
        *error = std::string("LOCAL: standard input and output are the terminal ") +
                 (name ? name : "?") + ", which the door cannot draw on (" + why +
                 "): start it from a terminal of its own user (su --pty, ssh, a login), or "
                 "give --console=none and answer it with yarrow-console";
        return nullptr;
    }
    if (!console) console = pc_make_null_console();
    auto host = std::make_unique<LinuxHost>(std::move(console), stdio_line, o);
    bool line_named = false;
    for (const auto& c : o.com) line_named = line_named || c.kind != LineKind::Default;
    host->stdio_callers_ = remote_logon && !line_named && o.console != ConsoleChoice::Terminal;
    host->sysop_terminal_ = !line_named && sysop_place_at_terminal();
    host->remote_logon_ = remote_logon;
    if (o.attach) {
        // A home that cannot hold the folder is said once, at the start.
        std::string note, dir = o.attach_dir.empty() ? attach_default_dir(&note) : o.attach_dir;
        if (!note.empty()) warn_sysop(note.c_str());
        host->attach_ = pc_make_attach_console(dir, warn_console_place);
    }
    host->speaker_ = pc_make_host_speaker(o.speaker, o.speaker_device, error, warn_sysop);
    if (!host->speaker_) return nullptr;
    for (int c = 0; c < 4; ++c) {
        if (o.com[c].kind == LineKind::Default || o.com[c].kind == LineKind::None) continue;
        host->lines_[c] = caller_line(pc_make_line(o.com[c], error), o, o.com[c].kind);
        if (!host->lines_[c]) {
            LineKind k = o.com[c].kind;
            if (exit_code && (k == LineKind::Connect || k == LineKind::TelnetConnect))
                *exit_code = 1;
            return nullptr;
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The Linux host is a multitasking one: the door's probe finds Windows
    // in enhanced mode, and a released time slice is a short sleep.
    o.windows_check_al = 0x03;
    return host;
}
