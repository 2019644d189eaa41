// The program notification: a program started for each event, without a
// shell, and watched by a small process of its own that kills it when it
// runs past its limit and reports how it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/monotonic.h"
#include "platform/sysop/notify_sink.h"

extern char** environ;

namespace {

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
                                std::vector<char*> envp, const std::string& prefix, int limit_s) {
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
    std::string prefix = "yarrow: --notify " + words[0] + ": " + notify_event_label(facts) + ": ";
    pid_t pid = notify_fork(stderr_free);
    if (pid == 0) watch_program(paths, argv, envp, prefix, limit_s);
    notify_keep_child(pid, prefix, stderr_free);
}

class ProgramSink : public NotifySink {
public:
    ProgramSink(const std::vector<std::string>& words, int limit_s)
        : words_(words), limit_s_(limit_s) {}
    void send(const NotifyEvent& e) override {
        send_program(words_, e.facts, limit_s_, e.stderr_free);
    }

private:
    std::vector<std::string> words_;
    int limit_s_;
};

}  // namespace

void notify_program_sinks(const NotifySettings& settings, NotifySinks* sinks) {
    for (const std::vector<std::string>& words : settings.programs)
        sinks->push_back(std::make_unique<ProgramSink>(words, settings.program_limit_s));
}
