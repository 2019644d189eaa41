// An attached console (yarrow-console in a pty of its own) beside the door's
// own terminal console, on the real binaries, in one run:
//
//   1. the door's CPU time while it waits at the reason prompt, without and
//      then with a console attached (goal: the same);
//   2. key echo: a key typed in yarrow-console's pty and its echo seen there,
//      beside a key typed on the door's own terminal and its echo there, the
//      two interleaved key by key (goal: within 1.5 times).
//
// Usage: attach_console [--seconds N] [--keys N]   (run from anywhere; the
// door and yarrow-console are found in the build tree)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pty_child.h"

namespace fs = std::filesystem;
using namespace bench_pty;

namespace {

// The door's CPU time over a wait in which nothing happens; every pty is
// read meanwhile, as a terminal would.
double idle_cpu_ms(Child& door, Child* console, int seconds) {
    double cpu0 = cpu_ms(door.pid), end = now_ms() + seconds * 1000.0;
    while (now_ms() < end) {
        drain(door, 50);
        if (console) drain(*console, 50);
    }
    return cpu_ms(door.pid) - cpu0;
}

void print(const char* name, const Latency& l) {
    printf("  %-18s median %6.3f  p90 %6.3f  p99 %6.3f  max %6.3f\n", name, l.median, l.p90, l.p99,
           l.max);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20, keys = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--keys")) keys = atoi(argv[i + 1]);
    }
    fs::path here = fs::canonical("/proc/self/exe").parent_path();
    fs::path door_bin = here.parent_path() / "yarrow";
    fs::path console_bin = here.parent_path() / "yarrow-console";
    fs::path sample = fs::path(YARROW_SOURCE_DIR) / "examples";

    char tmpl[] = "/tmp/yarrow-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    fs::copy(sample, root, fs::copy_options::recursive);
    fs::path run = root / "run";
    std::string attach = "--attach=" + run.string();

    Child d = start_door_at_prompt(door_bin.string(), root.string(), {attach}, "attach_console");
    if (d.pid < 0) return 1;
    double alone = idle_cpu_ms(d, nullptr, seconds);

    Child c = start({console_bin.string(), attach, "1"}, "/");
    if (!wait_for(c, "speak to", 5000)) {
        fprintf(stderr, "attach_console: the console did not show the door's screen\n");
        return 1;
    }
    drain(c, 500);
    drain(d, 10);
    double attached = idle_cpu_ms(d, &c, seconds);
    printf("door's CPU time over %d s at the reason prompt:\n", seconds);
    printf("  %-18s %7.1f ms\n", "no console", alone);
    printf("  %-18s %7.1f ms\n", "console attached", attached);

    std::vector<double> own, through;
    for (int i = 0; i < keys; ++i) {
        char key = (i % 2 == 0) ? 'a' : '\b';
        double t = echo_once(d, key, &c);
        if (t >= 0) own.push_back(t);
        t = echo_once(c, key, &d);
        if (t >= 0) through.push_back(t);
    }
    Latency l_own = latency_of(own), l_through = latency_of(through);
    printf("echo of a key, %d keys each, interleaved, first byte back (ms):\n", keys);
    print("door's terminal", l_own);
    print("attached console", l_through);
    if (l_own.median > 0) printf("  ratio of medians: %.2f\n", l_through.median / l_own.median);

    stop(c);
    stop(d);
    fs::remove_all(root);
    return 0;
}
