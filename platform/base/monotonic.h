// The Linux host's monotonic clock, the one clock behind every timing of
// the real host (its waits, lines and consoles), in microseconds.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t pc_monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The same clock at a few milliseconds' resolution, for rate limits asked
// for on every service: it costs next to nothing.
inline int64_t pc_monotonic_coarse_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
