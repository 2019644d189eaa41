// An attached console (yarrow-console in a pty of its own) beside the door's
// own terminal console, on the real binaries, in one run:
//
//   1. the door's CPU time while it waits at the reason prompt, without and
//      then with a console attached (goal: the same);
//   2. key echo: a key typed in yarrow-console's pty and its echo seen there,
//      beside a key typed on the door's own terminal and its echo there, the
//      two interleaved key by key (goal: within 1.5 times).
//
// Usage: attach_console [--seconds N] [--keys N] [--rounds N]   (run from
// anywhere; the door and yarrow-console are found in the build tree). The
// keys are typed in rounds, and each round's ratio of medians is given
// with the spread over the rounds.
#include <algorithm>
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
    int seconds = 20, keys = 300, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--keys")) keys = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--rounds")) rounds = std::max(1, atoi(argv[i + 1]));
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

    // The keys in rounds; in each, the two kinds take turns key by key,
    // which goes first changing from key to key.
    std::vector<double> own, through, ratios, p99_ratios;
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> own_r, through_r;
        for (int i = 0; i < keys; ++i) {
            char key = (i % 2 == 0) ? 'a' : '\b';
            for (int k = 0; k < 2; ++k) {
                bool door_first = (i / 2 + r) % 2 == 0;
                if ((k == 0) == door_first) {
                    double t = echo_once(d, key, &c);
                    if (t >= 0) own_r.push_back(t);
                } else {
                    double t = echo_once(c, key, &d);
                    if (t >= 0) through_r.push_back(t);
                }
            }
        }
        Latency lo = latency_of(own_r), lt = latency_of(through_r);
        if (lo.median > 0) ratios.push_back(lt.median / lo.median);
        if (lo.p99 > 0) p99_ratios.push_back(lt.p99 / lo.p99);
        own.insert(own.end(), own_r.begin(), own_r.end());
        through.insert(through.end(), through_r.begin(), through_r.end());
    }
    Latency l_own = latency_of(own), l_through = latency_of(through);
    printf("echo of a key, %d keys each in each of %d rounds, interleaved, first byte back (ms):\n",
           keys, rounds);
    print("door's terminal", l_own);
    print("attached console", l_through);
    if (l_own.median > 0) printf("  ratio of medians: %.2f\n", l_through.median / l_own.median);
    Latency r = latency_of(ratios), r99 = latency_of(p99_ratios);
    std::sort(ratios.begin(), ratios.end());
    printf("  ratio of medians per round: median %.2f (lowest %.2f, highest %.2f); of p99: %.2f\n",
           r.median, ratios.front(), ratios.back(), r99.median);

    stop(c);
    stop(d);
    fs::remove_all(root);
    return 0;
}
