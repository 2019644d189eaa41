// Delivery of page notifications: a program started for each event and
// watched by a small process of its own, the MQTT message from another, and
// the syslog line. The door forks and goes on; it reaps what has ended
// without waiting whenever it sends again.
#include <fcntl.h>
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

#include "platform/monotonic.h"
#include "platform/notify.h"

extern char** environ;

namespace {

std::vector<pid_t> g_children;
// In a delivery process: whether its standard error is the door's, free for
// its lines (else they go to syslog).
bool g_stderr_free = true;

// A line about a notification not delivered: on standard error when that is
// free, else to syslog at LOG_WARNING, where the sysop can still find it.
void report(const std::string& line, bool stderr_free) {
    if (stderr_free) {
        std::string text = line + "\n";
        ssize_t w = write(2, text.data(), text.size());
        (void)w;
        return;
    }
    const char* text = line.c_str();
    if (strncmp(text, "yarrow: ", 8) == 0) text += 8;  // the ident says it
    openlog("yarrow", LOG_PID, LOG_USER);
    syslog(LOG_WARNING, "%s", text);
    closelog();
}

// A delivery process that could not be forked is one line from the door.
void keep(pid_t pid, const std::string& prefix, bool stderr_free) {
    if (pid > 0)
        g_children.push_back(pid);
    else
        report(prefix + "cannot start: " + strerror(errno), stderr_free);
}

void reap_ended() {
    std::vector<pid_t> running;
    for (pid_t pid : g_children)
        if (waitpid(pid, nullptr, WNOHANG) == 0) running.push_back(pid);
    g_children.swap(running);
}

// Where execve looks for the program: its own path when it names one, else
// each folder of PATH, as a shell looks (but nothing runs a shell).
std::vector<std::string> candidates(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((dir.empty() ? "." : dir) + "/" + name);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Inside the watcher: starts the program in a session of its own (a
// process group that can be killed whole) and reports how it ended.
[[noreturn]] void watch_program(std::vector<std::string> paths, std::vector<char*> argv,
                                std::vector<char*> envp, const std::string& name, int limit_s) {
    std::string prefix = "yarrow: --notify " + name + ": ";
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) _exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        dup2(2, 1);  // its output goes where the door's errors go, or nowhere
        int err = ENOENT;
        for (const std::string& p : paths) {
            execve(p.c_str(), argv.data(), envp.data());
            // Like a shell: a folder that lacks it is passed over; a file
            // that is there but cannot run is the answer.
            if (errno != ENOENT && errno != ENOTDIR) {
                err = errno;
                break;
            }
        }
        ssize_t w = write(report[1], &err, sizeof err);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
        notify_report((prefix + "cannot start: " + strerror(errno)).c_str());
        _exit(1);
    }
    int err = 0;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (got == sizeof err) {
        waitpid(pid, nullptr, 0);
        notify_report((prefix + "cannot run: " + strerror(err)).c_str());
        _exit(1);
    }
    int64_t deadline = pc_monotonic_us() / 1000 + int64_t(limit_s) * 1000;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        int64_t left = deadline - pc_monotonic_us() / 1000;
        if (left <= 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::string line = prefix + "still running after " + std::to_string(limit_s);
            notify_report((line + " seconds: killed").c_str());
            _exit(1);
        }
        timespec wait{time_t(left / 1000), long(left % 1000) * 1000000};
        sigtimedwait(&chld, nullptr, &wait);  // the program's end, or the limit
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) _exit(0);
    std::string line = prefix;
    if (WIFEXITED(status)) {
        line += "ended with exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        line += "ended by signal " + std::to_string(WTERMSIG(status));
    }
    notify_report(line.c_str());
    _exit(1);
}

void send_program(const std::vector<std::string>& words, const std::vector<NotifyFact>& facts,
                  int limit_s, bool stderr_free) {
    // Everything is made ready before the fork.
    std::vector<std::string> args = words;
    std::vector<std::string> env = notify_environment(facts, environ);
    std::vector<std::string> paths = candidates(words[0]);
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    pid_t pid = notify_fork(stderr_free);
    if (pid == 0) watch_program(paths, argv, envp, words[0], limit_s);
    keep(pid, "yarrow: --notify " + words[0] + ": ", stderr_free);
}

}  // namespace

int notify_fork(bool stderr_free) {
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
    // Nothing of the door's stays open here: a caller's socket held by a
    // delivery would keep the call up after the door ends.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < 1024; ++fd) close(fd);
    return 0;
}

void notify_report(const char* line) {
    report(line, g_stderr_free);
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

void notify_send(const NotifySettings& settings, const PcPageEvent& event, bool stderr_free) {
    reap_ended();
    bool any = !settings.programs.empty() || settings.syslog || settings.mqtt;
    if (!any) return;
    std::vector<NotifyFact> facts = notify_facts(event, notify_local_time(time(nullptr)));
    for (const std::vector<std::string>& words : settings.programs)
        send_program(words, facts, settings.program_limit_s, stderr_free);
    if (settings.syslog) {
        openlog("yarrow", LOG_PID, LOG_USER);
        syslog(LOG_NOTICE, "%s", notify_syslog_line(facts).c_str());
        closelog();
    }
    if (settings.mqtt) {
        std::string topic = settings.mqtt_topic + "/node/" + std::to_string(event.node);
        pid_t pid = notify_mqtt_send(settings, topic, notify_json(facts), stderr_free);
        keep(pid, "yarrow: --notify-mqtt: ", stderr_free);
    }
}
