// Programs in a pty of their own, for the benchmarks that measure the real
// binaries as a sysop's terminal sees them: start, read with time stamps,
// key echo latency, CPU time used.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench_pty {

inline double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Child {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
};

inline Child start(const std::vector<std::string>& argv, const std::string& cwd) {
    Child c;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return c;
}

// Reads what the child wrote for up to ms milliseconds; returns the time
// of the first byte (or -1 when nothing came).
inline double drain(Child& c, double ms) {
    double first = -1, end = now_ms() + ms;
    for (;;) {
        double left = end - now_ms();
        if (left <= 0) break;
        pollfd p{c.master, POLLIN, 0};
        if (poll(&p, 1, int(left) + 1) <= 0) continue;
        char buf[65536];
        ssize_t n = read(c.master, buf, sizeof buf);
        if (n <= 0) break;
        if (first < 0) first = now_ms();
        c.seen.append(buf, size_t(n));
        if (c.seen.size() > 1 << 20) c.seen.erase(0, c.seen.size() - 4096);
    }
    return first;
}

inline bool wait_for(Child& c, const char* text, double ms) {
    double end = now_ms() + ms;
    while (now_ms() < end) {
        if (c.seen.find(text) != std::string::npos) return true;
        drain(c, 20);
    }
    return c.seen.find(text) != std::string::npos;
}

// CPU time the process has used, in milliseconds (schedstat: nanoseconds).
inline double cpu_ms(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    int got = fscanf(f, "%llu", &ns);
    fclose(f);
    return got == 1 ? ns / 1e6 : -1;
}

struct Latency {
    double median, p90, p99, max;
};

// Types one key and times the first byte of its echo (-1: none came);
// waits for the rest of the echo, on `also` too when given.
inline double echo_once(Child& c, char key, Child* also = nullptr) {
    c.seen.clear();
    double sent = now_ms();
    if (write(c.master, &key, 1) != 1) return -1;
    double first = drain(c, 3);
    if (first < 0) first = drain(c, 200);
    drain(c, 3);  // the rest of the echo
    if (also) drain(*also, 3);
    return first < 0 ? -1 : first - sent;
}

inline Latency latency_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times.empty() ? -1 : times[size_t(q * (times.size() - 1))]; };
    return {at(0.5), at(0.9), at(0.99), times.empty() ? -1 : times.back()};
}

// Types keys one at a time, each after the last echo has settled, and
// times the first byte of each echo.
inline Latency echo_latency(Child& c, int keys) {
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        double t = echo_once(c, (i % 2 == 0) ? 'a' : '\b');
        if (t >= 0) times.push_back(t);
    }
    return latency_of(times);
}

// The door in a local session on the sample BBS copied to root, at the
// reason prompt; pid -1 (and a message for `who`) when it does not get there.
inline Child start_door_at_prompt(const std::string& door, const std::string& root,
                                  const std::vector<std::string>& options, const char* who) {
    std::vector<std::string> argv = {door, "--drive", "C=" + root, "--speaker=none"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("door.cfg");
    argv.push_back("LOCAL");
    Child d = start(argv, root + "/doors/yarrow");
    const char* problem = nullptr;
    if (!wait_for(d, "enter your name", 5000))
        problem = "did not ask for a name";
    else if (write(d.master, "Bench Caller\r", 13) != 13 || !wait_for(d, "speak to", 5000))
        problem = "did not reach the reason prompt";
    if (problem) {
        fprintf(stderr, "%s: the door %s\n", who, problem);
        kill(d.pid, SIGKILL);
        d.pid = -1;
        return d;
    }
    drain(d, 500);
    return d;
}

inline void stop(Child& c) {
    kill(c.pid, SIGTERM);
    drain(c, 200);
    int status;
    waitpid(c.pid, &status, 0);
    close(c.master);
}

}  // namespace bench_pty
