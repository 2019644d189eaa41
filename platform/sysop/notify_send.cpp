// Delivery of page notifications to every sink the settings ask for. The
// door forks where a delivery may wait and goes on; it reaps what has
// ended without waiting whenever it sends again.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sysop/notify_sink.h"
#include "platform/sysop/sysop_line.h"

namespace {

std::vector<pid_t> g_children;
// In a delivery process: whether its standard error is the door's, free for
// its lines (else they go to syslog). Changed under the lock once the door
// has ended, so that no line is half on each side.
bool g_stderr_free = true;
pthread_mutex_t g_report_lock = PTHREAD_MUTEX_INITIALIZER;

// In the door: a pipe whose writing end only the door holds (close-on-exec,
// closed in every delivery process), so that its reading end, fd 3 in a
// delivery process, ends when the door does.
int g_door_end[2] = {-1, -1};
constexpr int kDoorEndFd = 3;

// A line about a notification not delivered: on standard error when that is
// free, else to syslog at LOG_WARNING, where the sysop can still find it.
void report(const std::string& line, bool stderr_free) {
    sysop_line_write(line.data(), line.size(), stderr_free);
}

void reap_ended() {
    std::vector<pid_t> running;
    for (pid_t pid : g_children)
        if (waitpid(pid, nullptr, WNOHANG) == 0) running.push_back(pid);
    g_children.swap(running);
}

}  // namespace

// A delivery process that could not be forked is one line from the door.
void notify_keep_child(int pid, const std::string& prefix, bool stderr_free) {
    if (pid > 0)
        g_children.push_back(pid);
    else
        report(prefix + "cannot start: " + strerror(errno), stderr_free);
}

int notify_fork(bool stderr_free) {
    if (g_door_end[0] < 0 && pipe2(g_door_end, O_CLOEXEC) != 0) g_door_end[0] = g_door_end[1] = -1;
    pid_t pid = fork();
    if (pid != 0) return pid;
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the door's session: a hang-up of the caller's terminal, or a BBS
    // ending the door's process group, leaves the delivery to finish.
    setsid();
    g_stderr_free = stderr_free;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        if (!stderr_free) dup2(null, 2);
    }
    // Nothing of the door's stays open here but the door's end: a caller's
    // socket held by a delivery would keep the call up after the door ends.
    int first = kDoorEndFd;
    if (g_door_end[0] >= 0 && dup2(g_door_end[0], kDoorEndFd) == kDoorEndFd) {
        fcntl(kDoorEndFd, F_SETFD, FD_CLOEXEC);
        first = kDoorEndFd + 1;
    }
    if (syscall(SYS_close_range, unsigned(first), ~0U, 0U) != 0)
        for (int fd = first; fd < 1024; ++fd) close(fd);
    g_door_end[0] = g_door_end[1] = -1;
    return 0;
}

void notify_report(const char* line) {
    pthread_mutex_lock(&g_report_lock);
    report(line, g_stderr_free);
    pthread_mutex_unlock(&g_report_lock);
}

namespace {

struct Watchdog {
    int64_t deadline_ms;
    std::string timeout_line;
};

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Lets go of the door's standard error when the door ends; ends the
// delivery with its line at the deadline.
void* watch_delivery(void* data) {
    Watchdog* w = static_cast<Watchdog*>(data);
    bool door_running = fcntl(kDoorEndFd, F_GETFD) >= 0;
    for (;;) {
        int64_t left = w->deadline_ms - now_ms();
        if (left <= 0) {
            notify_report(w->timeout_line.c_str());
            _exit(1);
        }
        pollfd p = {door_running ? kDoorEndFd : -1, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r <= 0 || !door_running) continue;
        door_running = false;
        pthread_mutex_lock(&g_report_lock);
        if (g_stderr_free) {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, 2);
                close(null);
            }
            g_stderr_free = false;
        }
        pthread_mutex_unlock(&g_report_lock);
    }
}

}  // namespace

void notify_watch_delivery(int limit_s, const std::string& timeout_line) {
    auto* w = new Watchdog{now_ms() + int64_t(limit_s) * 1000, timeout_line};
    // Signals stay with the thread that delivers.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, watch_delivery, w) == 0) {
        pthread_detach(thread);
    } else {
        notify_report(("cannot watch the delivery: " + std::string(strerror(errno))).c_str());
        _exit(1);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool notify_syslog_reachable(std::string* reason) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = std::string(_PATH_LOG) + ": " + strerror(errno);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, _PATH_LOG);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) *reason = std::string(_PATH_LOG) + ": " + strerror(errno);
    close(fd);
    return ok;
}

// Every way out, in the order of the options' table.
void (*const kSinkMakers[])(const NotifySettings&, NotifySinks*) = {
    notify_program_sinks,
    notify_syslog_sinks,
    notify_mqtt_sinks,
};

void notify_send(const NotifySettings& settings, const PcPageEvent& event, bool stderr_free) {
    reap_ended();
    // A contact without a page, and a chat's end, are the page history's.
    if (event.outcome == PC_PAGE_NOT_PAGED || event.outcome == PC_PAGE_CHAT_OVER) return;
    NotifySinks sinks;
    for (auto make : kSinkMakers) make(settings, &sinks);
    if (sinks.empty()) return;
    std::vector<NotifyFact> facts =
        notify_facts(event, notify_local_time(time(nullptr)), notify_host(settings));
    for (const std::unique_ptr<NotifySink>& sink : sinks) sink->send({event, facts, stderr_free});
}
