// The sysop's consoles attached through a Unix-domain socket. Every console
// gets the facts of the session and the speaker; an attached one also the
// screen, and its keys are the sysop's local keys.
//
// Nothing a console does can hold the door up: sockets never block, a
// console that stops reading keeps at most one screen's changes queued and
// gets the latest screen once it reads again (or is dropped when it takes
// nothing for a long while), keys beyond a small queue are dropped, and a
// console that sends what the protocol does not allow is disconnected.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/monotonic.h"
#include "platform/console/console.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/attach_proto.h"

namespace {

constexpr int kMaxClients = 64;
constexpr size_t kMaxKeys = 64;            // keys waiting for the door
constexpr size_t kReadPerService = 4096;   // bytes taken from one console at a time
constexpr size_t kMaxQueued = 256 * 1024;  // output held for a console that does not read
constexpr int64_t kStalledUs = 30000000;   // a console that takes nothing this long is dropped
constexpr int kServiceEvery = 16;          // key polls between looks at the sockets
constexpr int kGoodbyeWaitMs = 200;        // for the last messages at the end
// A console says hello at once; one that does not is dropped, so that
// silent connections cannot fill the places of the sysop's consoles.
constexpr int64_t kHelloWaitUs = 3000000;
constexpr int64_t kProgramEndWaitUs = 500000;  // a program asked to end, before it is made to

// The socket's name, for the fatal-signal handler.
char g_socket_path[sizeof(sockaddr_un::sun_path)] = {};

void unlink_on_signal(int sig) {
    if (g_socket_path[0]) unlink(g_socket_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Signals that end the process without passing by the exit path (those
// the host turns into a normal end are left to it).
void guard_fatal_signals() {
    static const int kSignals[] = {SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
    for (int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = unlink_on_signal;
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

struct Client {
    int fd = -1;
    bool hello = false;
    uint8_t role = 0;
    uint8_t client = ATTACH_CLIENT_TERMINAL;
    uint16_t rows = 25, cols = 80;
    AttachReader in;
    std::string out;
    bool watching_out = false;  // EPOLLOUT asked for
    bool screen_known = false;  // `sent` is what the console shows
    bool dirty = false;         // a newer screen waits for the queue to drain
    AttachScreen sent;
    int64_t waiting_since_us = 0;  // output queued and not moving since
    int64_t hello_by_us = 0;       // dropped when no hello has come by then
    bool dead = false;
};

class AttachConsole : public PcConsole {
public:
    AttachConsole(std::string dir, void (*warn)(const char*)) : dir_(std::move(dir)), warn_(warn) {
        attach_screen_blank(&frame_);
    }

    ~AttachConsole() override { restore(); }

    void present(const uint8_t* cells, int row0, int col0, bool cursor_visible) override {
        memcpy(frame_.cells, cells, sizeof frame_.cells);
        frame_.cursor_row0 = uint8_t(row0 < 0 ? 0 : row0 >= PC_ROWS ? PC_ROWS - 1 : row0);
        frame_.cursor_col0 = uint8_t(col0 < 0 ? 0 : col0 >= PC_COLS ? PC_COLS - 1 : col0);
        frame_.cursor_visible = cursor_visible;
        for (auto& c : clients_)
            if (c->role == ATTACH_ROLE_ATTACH) queue_screen(c.get());
        reap();
    }

    bool key_poll(uint16_t* key) override {
        if (listen_fd_ < 0) return false;
        if (++calls_ >= kServiceEvery) service();
        if (keys_.empty()) return false;
        *key = keys_.front().key;
        last_key_fd_ = keys_.front().fd;
        keys_.pop_front();
        return true;
    }

    PcPageFrom last_key_from() override {
        Client* c = last_key_fd_ >= 0 ? find(last_key_fd_) : nullptr;
        return c && c->client == ATTACH_CLIENT_WEB ? PC_FROM_WEB : PC_FROM_CONSOLE;
    }

    int poll_fd() override { return listen_fd_ >= 0 ? epoll_fd_ : -1; }
    // The first console that owes its hello is dropped then.
    int64_t deadline_us() override {
        int64_t first = -1;
        for (auto& c : clients_)
            if (!c->hello && (first < 0 || c->hello_by_us < first)) first = c->hello_by_us;
        return first;
    }
    // Taken in at once, so a wait never finds the same readiness again (a
    // full BIOS buffer stops the key polls, not the consoles' input).
    void input_ready() override {
        if (listen_fd_ >= 0) service();
    }
    bool active() override { return false; }
    void suspend() override {}
    void resume() override {}

    void restore() override {
        for (auto& c : clients_) close(c->fd);
        clients_.clear();
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            listen_fd_ = -1;
            // Only our own socket: a door that took the name since is left alone.
            struct stat st;
            if (stat(path_.c_str(), &st) == 0 && st.st_ino == socket_ino_) unlink(path_.c_str());
            g_socket_path[0] = '\0';
        }
        if (epoll_fd_ >= 0) close(epoll_fd_);
        epoll_fd_ = -1;
    }

    void session(const PcSessionFacts& f) override {
        if (facts_.node == 0 && f.node > 0) {
            started_ = time(nullptr);
            listen_on(f.node);
        }
        facts_ = f;
        std::string msg;
        attach_put_facts(&msg, wire_facts());
        broadcast(msg);
    }

    int attached() override {
        int n = 0;
        for (auto& c : clients_) n += c->hello && !c->dead && c->role == ATTACH_ROLE_ATTACH;
        return n;
    }

    void speaker(unsigned hz) override {
        std::string msg;
        attach_put_sound(&msg, hz);
        broadcast(msg);
    }

    void ending(int code) override {
        // A moment for the consoles to take the last screen and the goodbye.
        int64_t until = pc_monotonic_us() + kGoodbyeWaitMs * 1000;
        for (auto& c : clients_) {
            send_until(c.get(), until);
            if (!c->hello) continue;
            attach_put_bye(&c->out, code);
            send_until(c.get(), until);
        }
    }

    bool run_program(const char* host_path, const std::string& greeting,
                     const PcProgramWatch& watch, int* result) override;

private:
    struct Key {
        uint16_t key;
        int fd;
    };

    std::string dir_;
    void (*warn_)(const char*);
    std::string path_;
    ino_t socket_ino_ = 0;
    int listen_fd_ = -1, epoll_fd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::deque<Key> keys_;
    int last_key_fd_ = -1;
    int calls_ = 0;
    AttachScreen frame_;
    PcSessionFacts facts_;
    int64_t started_ = 0;

    void warn(const std::string& line) {
        if (warn_) warn_(line.c_str());
    }

    AttachFacts wire_facts() const {
        AttachFacts w;
        w.node = uint16_t(facts_.node);
        w.state = uint8_t(facts_.state);
        w.started = started_;
        snprintf(w.caller, sizeof w.caller, "%s", facts_.caller);
        snprintf(w.reason, sizeof w.reason, "%s", facts_.reason);
        w.outcome = uint8_t(facts_.page_outcome);
        return w;
    }

    // Binds dir/nodeN.sock. Sockets of the node that nobody answers on are
    // a dead door's and are removed first; a live door keeps its name, and
    // so does anything that is not a socket: this door says so and takes a
    // name of its own.
    void listen_on(int node) {
        std::string error;
        if (!attach_prepare_dir(dir_, &error)) {
            warn("console socket not opened: " + error);
            return;
        }
        epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_fd_ < 0) {
            warn(std::string("console socket not opened: ") + strerror(errno));
            return;
        }
        for (auto& [n, stale] : attach_list_sockets(dir_))
            if (n == node && attach_probe(stale) == ATTACH_PROBE_STALE) unlink(stale.c_str());
        std::string path = attach_socket_path(dir_, node);
        int fd = bind_socket(path, &error);
        if (fd == -2 || fd == -3) {
            std::string mine =
                dir_ + "/node" + std::to_string(node) + "-" + std::to_string(getpid()) + ".sock";
            if (fd == -2)
                warn("node " + std::to_string(node) +
                     " has a door already; this one's console is " + mine);
            else
                warn(path + " is not a door's socket and is left alone; this door's console is " +
                     mine);
            path = mine;
            fd = bind_socket(path, &error);
        }
        if (fd < 0) {
            if (fd != -1) error = path + ": " + strerror(EADDRINUSE);
            warn("console socket not opened: " + error);
            close(epoll_fd_);
            epoll_fd_ = -1;
            return;
        }
        listen_fd_ = fd;
        path_ = path;
        snprintf(g_socket_path, sizeof g_socket_path, "%s", path.c_str());
        guard_fatal_signals();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }

    // The listening socket; -1 with *error; -2 when a live door has the
    // name, -3 when something else has it.
    int bind_socket(const std::string& path, std::string* error) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) {
            *error = path + ": name too long for a socket";
            return -1;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                *error = strerror(errno);
                return -1;
            }
            // Made 0600 from the start: there is no moment at which another
            // user could connect.
            mode_t old = umask(0177);
            int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            int bind_errno = errno;
            umask(old);
            if (r == 0 && listen(fd, 16) == 0) {
                struct stat st;
                if (stat(path.c_str(), &st) == 0) socket_ino_ = st.st_ino;
                return fd;
            }
            close(fd);
            if (r == 0 || bind_errno != EADDRINUSE || attempt > 0) {
                *error = path + ": " + strerror(r == 0 ? errno : bind_errno);
                return -1;
            }
            // A dead door's socket that came since the look at the folder.
            AttachProbe there = attach_probe(path);
            if (there == ATTACH_PROBE_LIVE) return -2;
            if (there == ATTACH_PROBE_OTHER) return -3;
            unlink(path.c_str());
        }
        return -1;
    }

    void service() {
        calls_ = 0;
        drop_silent();
        epoll_event events[16];
        int n = epoll_wait(epoll_fd_, events, 16, 0);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listen_fd_) {
                accept_all();
                continue;
            }
            Client* c = find(fd);
            if (!c) continue;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) take_input(c);
            if ((events[i].events & EPOLLOUT) && !c->dead) flush(c);
        }
        reap();
    }

    // Before new consoles are let in: their places may be taken by silent ones.
    void drop_silent() {
        if (deadline_us() < 0) return;
        int64_t now = pc_monotonic_us();
        for (auto& c : clients_) {
            if (c->hello || now < c->hello_by_us) continue;
            take_input(c.get());  // a hello that came while the door was busy counts
            if (!c->hello) c->dead = true;
        }
        reap();
    }

    Client* find(int fd) {
        for (auto& c : clients_)
            if (c->fd == fd) return c.get();
        return nullptr;
    }

    void accept_all() {
        for (;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ucred cred{};
            socklen_t len = sizeof cred;
            bool allowed = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                           attach_peer_allowed(cred.uid, geteuid());
            if (!allowed || int(clients_.size()) >= kMaxClients) {
                close(fd);
                continue;
            }
            auto c = std::make_unique<Client>();
            c->fd = fd;
            c->hello_by_us = pc_monotonic_us() + kHelloWaitUs;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
            AttachHello h;
            h.node = uint16_t(facts_.node);
            attach_put_hello(&c->out, h);
            attach_put_facts(&c->out, wire_facts());
            clients_.push_back(std::move(c));
            flush(clients_.back().get());
        }
    }

    void take_input(Client* c) {
        uint8_t buf[kReadPerService];
        ssize_t r = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c->dead = true;
            return;
        }
        if (r < 0) return;
        attach_reader_feed(&c->in, buf, size_t(r));
        AttachMessage m;
        int got;
        while ((got = attach_reader_next(&c->in, &m)) == 1) {
            if (!handle(c, m)) {
                c->dead = true;
                return;
            }
        }
        if (got < 0) c->dead = true;
    }

    // False when the console broke the protocol.
    bool handle(Client* c, const AttachMessage& m) {
        if (!c->hello) {
            AttachHello h;
            if (m.type != ATTACH_HELLO || !attach_get_hello(m, &h)) return false;
            c->hello = true;
            c->role = h.role;
            c->client = h.client;
            c->rows = h.rows;
            c->cols = h.cols;
            if (c->role == ATTACH_ROLE_ATTACH) queue_screen(c);
            return true;
        }
        switch (m.type) {
            case ATTACH_KEY: {
                uint16_t key;
                if (!attach_get_u16(m, &key) || key == 0) return false;
                // A flood of keys loses keys, nothing else.
                if (c->role == ATTACH_ROLE_ATTACH && keys_.size() < kMaxKeys)
                    keys_.push_back({key, c->fd});
                return true;
            }
            case ATTACH_RESIZE:
                return attach_get_resize(m, &c->rows, &c->cols);
            case ATTACH_HELLO:
                return false;
            default:
                return true;  // data outside a shell, or a later version's message
        }
    }

    void put_screen(Client* c) {
        attach_put_screen(&c->out, c->screen_known ? &c->sent : nullptr, frame_);
        c->sent = frame_;
        c->screen_known = true;
    }

    // The latest screen goes out once what was queued before has gone.
    void queue_screen(Client* c) {
        if (c->dead || !c->hello) return;
        if (!c->out.empty()) {
            c->dirty = true;
            flush(c);
            return;
        }
        put_screen(c);
        flush(c);
    }

    void broadcast(const std::string& msg) {
        for (auto& c : clients_) {
            if (c->dead || !c->hello) continue;
            if (c->out.size() + msg.size() > kMaxQueued) {
                c->dead = true;
                continue;
            }
            c->out += msg;
            flush(c.get());
        }
        reap();
    }

    void flush(Client* c) {
        while (!c->out.empty()) {
            ssize_t w = send(c->fd, c->out.data(), c->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                c->out.erase(0, size_t(w));
                c->waiting_since_us = 0;
                if (c->out.empty() && c->dirty) {
                    c->dirty = false;
                    put_screen(c);
                }
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                int64_t now = pc_monotonic_us();
                if (c->waiting_since_us == 0) c->waiting_since_us = now;
                if (now - c->waiting_since_us > kStalledUs) c->dead = true;
                watch_output(c, true);
                return;
            }
            c->dead = true;
            return;
        }
        watch_output(c, false);
    }

    void watch_output(Client* c, bool on) {
        if (c->watching_out == on) return;
        c->watching_out = on;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.fd = c->fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev);
    }

    void reap() {
        for (size_t i = 0; i < clients_.size();) {
            if (!clients_[i]->dead) {
                ++i;
                continue;
            }
            int fd = clients_[i]->fd;
            epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
            for (auto& k : keys_)
                if (k.fd == fd) k.fd = -1;
            if (last_key_fd_ == fd) last_key_fd_ = -1;
            clients_.erase(clients_.begin() + long(i));
        }
    }

    // Sends what is queued, waiting for the console until the time.
    void send_until(Client* c, int64_t until_us) {
        while (!c->dead && !c->out.empty()) {
            flush(c);
            if (c->out.empty() || c->dead) break;
            int64_t left = until_us - pc_monotonic_us();
            if (left <= 0) break;
            pollfd p = {c->fd, POLLOUT, 0};
            poll(&p, 1, int(left / 1000) + 1);
        }
    }

    int shell_session(Client* c, const char* host_path, const std::string& greeting,
                      const PcProgramWatch& watch);
    // A program's session on a console: its terminal and what the waits saw.
    struct ShellRun {
        int master = -1;
        pid_t pid = -1;
        winsize ws{};
        bool console_gone = false;
        bool ended = false;  // the door is to end
        std::vector<pollfd> fds;
    };
    static bool start_program(const char* host_path, ShellRun* run);
    bool shell_pass(Client* c, ShellRun* run, const PcProgramWatch& watch);
    static void shell_from_console(Client* c, ShellRun* run);
    static void end_program(pid_t pid, int master, int* status);
};

bool AttachConsole::run_program(const char* host_path, const std::string& greeting,
                                const PcProgramWatch& watch, int* result) {
    Client* c = last_key_fd_ >= 0 ? find(last_key_fd_) : nullptr;
    if (!c || c->dead) return false;
    *result = shell_session(c, host_path, greeting, watch);
    reap();
    return true;
}

// The program in a pseudo-terminal of its own, of the run's size; false
// when it cannot start.
bool AttachConsole::start_program(const char* host_path, ShellRun* run) {
    int slave = -1;
    if (openpty(&run->master, &slave, nullptr, nullptr, &run->ws) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(run->master);
        for (int sig : {SIGHUP, SIGTERM, SIGPIPE, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
        execl(host_path, host_path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    if (pid < 0) {
        close(run->master);
        return false;
    }
    run->pid = pid;
    return true;
}

// What the console sent: its bytes are the program's keyboard, its size
// the terminal's.
void AttachConsole::shell_from_console(Client* c, ShellRun* run) {
    uint8_t buf[4096];
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        c->dead = true;
        return;
    }
    if (n < 0) return;
    attach_reader_feed(&c->in, buf, size_t(n));
    AttachMessage m;
    int got;
    while ((got = attach_reader_next(&c->in, &m)) == 1) {
        if (m.type == ATTACH_DATA) {
            size_t off = 0;
            while (off < m.size) {
                ssize_t w = write(run->master, m.data + off, m.size - off);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                off += size_t(w);
            }
        } else if (m.type == ATTACH_RESIZE) {
            if (attach_get_resize(m, &run->ws.ws_row, &run->ws.ws_col))
                ioctl(run->master, TIOCSWINSZ, &run->ws);
        }
    }
    if (got < 0) c->dead = true;
}

// One wait of the program's session; false when it is over.
bool AttachConsole::shell_pass(Client* c, ShellRun* run, const PcProgramWatch& watch) {
    if (!c->dead && !c->out.empty()) flush(c);
    if (c->dead && !run->console_gone) {
        run->console_gone = true;
        kill(-run->pid, SIGHUP);  // nobody is left to type to it
    }
    // While the console has not taken what it was sent, the program's
    // output waits in its terminal; the wait still ends for the watch,
    // and a console stalled too long is dropped.
    bool backlog = !run->console_gone && !c->out.empty();
    std::vector<pollfd>& fds = run->fds;
    fds.assign({{run->master, short(backlog ? 0 : POLLIN), 0},
                {run->console_gone ? -1 : c->fd, short(POLLIN | (backlog ? POLLOUT : 0)), 0}});
    for (auto& [fd, events] : watch.fds) fds.push_back({fd, events, 0});
    int64_t wait_us = watch.every_us;
    if (backlog && (wait_us < 0 || wait_us > kStalledUs / 10)) wait_us = kStalledUs / 10;
    int r = poll(fds.data(), nfds_t(fds.size()), wait_us < 0 ? -1 : int((wait_us + 999) / 1000));
    if (watch.must_end && watch.must_end()) {
        run->ended = true;
        return false;
    }
    if (r < 0 && errno == EINTR) return true;
    if (r <= 0) return r == 0;
    if (fds[0].revents) {
        uint8_t buf[4096];
        ssize_t n = read(run->master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;  // the program and its children have let go
        if (!run->console_gone) attach_put_data(&c->out, buf, size_t(n));
    }
    if (!run->console_gone && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        shell_from_console(c, run);
    return true;
}

// The program in a pseudo-terminal of its own, shown on the console whose
// key started it; the console's bytes are its keyboard. The door waits, as
// for a program on its own terminal.
int AttachConsole::shell_session(Client* c, const char* host_path, const std::string& greeting,
                                 const PcProgramWatch& watch) {
    ShellRun run;
    run.ws.ws_row = c->rows;
    run.ws.ws_col = c->cols;
    if (!start_program(host_path, &run)) return -1;
    attach_put_shell(&c->out, true);
    // The door's words before the program, as its terminal would show them.
    std::string words;
    for (char ch : greeting) {
        if (ch == '\n') words += '\r';
        words += ch;
    }
    attach_put_data(&c->out, reinterpret_cast<const uint8_t*>(words.data()), words.size());
    while (shell_pass(c, &run, watch)) {
    }
    int status = -1;
    if (run.ended) {
        end_program(run.pid, run.master, &status);
    } else {
        while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(run.master);
    if (!c->dead) {
        attach_put_shell(&c->out, false);
        c->screen_known = false;  // the screen comes again in full
        c->dirty = false;
        put_screen(c);
        flush(c);
    }
    return WIFEXITED(status) && !run.ended ? WEXITSTATUS(status) : -1;
}

// The door is to end while the sysop's program runs: the program's group
// and the job in the terminal's foreground are asked to end (a shell
// ignores SIGTERM but not SIGHUP), and made to after half a second.
void AttachConsole::end_program(pid_t pid, int master, int* status) {
    pid_t job = tcgetpgrp(master);
    auto signal_all = [&](int sig) {
        kill(-pid, sig);
        if (job > 0 && job != pid) kill(-job, sig);
    };
    signal_all(SIGHUP);
    signal_all(SIGTERM);
    signal_all(SIGCONT);  // a stopped job takes its signals only once it runs
    int64_t until = pc_monotonic_us() + kProgramEndWaitUs;
    for (;;) {
        if (waitpid(pid, status, WNOHANG) == pid) break;
        if (pc_monotonic_us() >= until) {
            signal_all(SIGKILL);
            while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Its last output is taken, so that it never blocks on a full terminal.
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            uint8_t buf[4096];
            if (read(master, buf, sizeof buf) <= 0) usleep(10000);
        }
    }
    // What is left of the job once the shell is gone.
    if (job > 0 && job != pid) kill(-job, SIGKILL);
}

}  // namespace

std::unique_ptr<PcConsole> pc_make_attach_console(const std::string& dir,
                                                  void (*warn)(const char*)) {
    return std::make_unique<AttachConsole>(dir, warn);
}
