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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pty_child.h"

namespace fs = std::filesystem;
using namespace bench_pty;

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

    Child d = start_door_at_prompt(door.string(), root.string(), {}, "key_wait");
    if (d.pid < 0) return 1;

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
