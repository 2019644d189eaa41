// Waiting for keys on the real host, measured on the real binary in a pty:
//
//   1. CPU time the door uses while it waits 30 seconds for a key at the
//      reason prompt (goal: under 1% of one core);
//   2. how long a key typed on the sysop's terminal takes to be echoed
//      (goal: within 2 ms), beside c_echo, a minimal C program doing the
//      same echo on the same kind of pty.
//
// Usage: key_wait [--seconds N] [--keys N]   (run from anywhere; the door
// and c_echo are found beside this program in the build tree)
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
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Child {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
};

Child start(const std::vector<std::string>& argv, const std::string& cwd) {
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
double drain(Child& c, double ms) {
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

bool wait_for(Child& c, const char* text, double ms) {
    double end = now_ms() + ms;
    while (now_ms() < end) {
        if (c.seen.find(text) != std::string::npos) return true;
        drain(c, 20);
    }
    return c.seen.find(text) != std::string::npos;
}

// CPU time the process has used, in milliseconds (schedstat: nanoseconds).
double cpu_ms(pid_t pid) {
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

// Types keys one at a time, each after the last echo has settled, and
// times the first byte of each echo.
Latency echo_latency(Child& c, int keys) {
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        char key = (i % 2 == 0) ? 'a' : '\b';
        c.seen.clear();
        double sent = now_ms();
        if (write(c.master, &key, 1) != 1) break;
        double first = drain(c, 3);
        if (first < 0) first = drain(c, 200);
        if (first >= 0) times.push_back(first - sent);
        drain(c, 3);  // the rest of the echo
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times.empty() ? -1 : times[size_t(q * (times.size() - 1))]; };
    return {at(0.5), at(0.9), at(0.99), times.empty() ? -1 : times.back()};
}

void stop(Child& c) {
    kill(c.pid, SIGTERM);
    drain(c, 200);
    int status;
    waitpid(c.pid, &status, 0);
    close(c.master);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, keys = 400;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--keys")) keys = atoi(argv[i + 1]);
    }
    fs::path here = fs::canonical("/proc/self/exe").parent_path();
    fs::path door = here.parent_path() / "yarrow";
    fs::path echo = here / "c_echo";
    fs::path sample = fs::path(YARROW_SOURCE_DIR) / "examples";

    char tmpl[] = "/tmp/yarrow-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::copy(sample, root, fs::copy_options::recursive);
    fs::path door_dir = root / "doors" / "yarrow";

    Child d = start(
        {door.string(), "--drive", "C=" + root.string(), "--speaker=none", "door.cfg", "LOCAL"},
        door_dir.string());
    if (!wait_for(d, "enter your name", 5000)) {
        fprintf(stderr, "key_wait: the door did not ask for a name\n");
        return 1;
    }
    if (write(d.master, "Bench Caller\r", 13) != 13) return 1;
    if (!wait_for(d, "speak to", 5000)) {
        fprintf(stderr, "key_wait: the door did not reach the reason prompt\n");
        return 1;
    }
    drain(d, 500);

    double cpu0 = cpu_ms(d.pid), t0 = now_ms();
    drain(d, seconds * 1000.0);
    double cpu1 = cpu_ms(d.pid), t1 = now_ms();
    double share = (cpu1 - cpu0) / (t1 - t0) * 100;
    printf("idle wait: %.0f ms of CPU in %.1f s of waiting = %.3f%% of one core\n", cpu1 - cpu0,
           (t1 - t0) / 1000, share);

    Latency door_echo = echo_latency(d, keys);
    stop(d);

    Child e = start({echo.string(), "stdio"}, "/");
    wait_for(e, "ready", 5000);
    drain(e, 100);
    Latency min_echo = echo_latency(e, keys);
    stop(e);

    printf("echo of a key, %d keys, first byte back (ms):\n", keys);
    printf("  %-10s median %6.3f  p90 %6.3f  p99 %6.3f  max %6.3f\n", "yarrow", door_echo.median,
           door_echo.p90, door_echo.p99, door_echo.max);
    printf("  %-10s median %6.3f  p90 %6.3f  p99 %6.3f  max %6.3f\n", "c_echo", min_echo.median,
           min_echo.p90, min_echo.p99, min_echo.max);
    if (min_echo.median > 0)
        printf("  ratio of medians: %.1f\n", door_echo.median / min_echo.median);
    fs::remove_all(root);
    return 0;
}
