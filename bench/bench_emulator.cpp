// The local emulator's throughput on the three kinds of screen of
// bench/streams.h (1 MiB each), side by side with libvterm on the same
// bytes in the same run.
//
//   bench_emulator [--rounds N]      the table: rounds interleaved, each
//                                    stream once through each emulator
//                                    per round (ours whole, in door_write's
//                                    1 KiB slices and byte by byte);
//                                    medians and p10-p90
//   bench_emulator --benchmark_...   the same cases as Google benchmarks
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/page.h"
#include "bench/streams.h"
#include "door/door.h"
#include "door/door_output.h"
#include "platform/host/host_sim.h"
#include "platform/linux/linux_host.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

constexpr size_t kStreamBytes = 1 << 20;
constexpr int kStreams = 3;

const std::string& stream(int which) {
    static std::string made[kStreams];
    if (made[which].empty())
        made[which] = bench_streams::make(bench_streams::kNames[which], kStreamBytes);
    return made[which];
}

// The emulator on a powered-on machine, fed the whole stream in one call as
// door_write and door_puts feed it (libvterm gets the same bytes in one
// call), or byte by byte as door_put_char feeds it.
// Or in the slices door_write gives it, a remote caller's wire slice at a
// time (DOOR_WIRE_SLICE, 1 KiB).
enum class Feed { Whole, Slices, ByteByByte };

void power_on(PcHost* host) {
    pc_power_on(host);
    page_reset_modules();
    scr_init();
}

void feed(const std::string& bytes, Feed how) {
    if (how == Feed::Whole) {
        ansi_local_write(bytes.data(), bytes.size());
    } else if (how == Feed::Slices) {
        for (size_t at = 0; at < bytes.size(); at += DOOR_WIRE_SLICE)
            ansi_local_write(bytes.data() + at, std::min(bytes.size() - at, DOOR_WIRE_SLICE));
    } else {
        for (unsigned char c : bytes) ansi_local_put(c);
    }
}

// The real Linux host, with its clocks and key polls, headless (no
// terminal to draw on, no sound): what the door pays on a server.
PcHost* headless_host() {
    static std::unique_ptr<PcHost> host;
    if (!host) {
        MachineConfig& config = pc_config();
        config = MachineConfig{};
        config.console = ConsoleChoice::None;
        config.speaker = SpeakerChoice::None;
        config.attach = false;
        std::string error;
        host = linux_make_host(config, &error);
        if (!host) fprintf(stderr, "bench_emulator: %s\n", error.c_str());
    }
    return host.get();
}

struct Vterm {
    VTerm* vt;
    Vterm() : vt(vterm_new(23, 80)) {
        vterm_set_utf8(vt, 0);
        vterm_screen_reset(vterm_obtain_screen(vt), 1);
    }
    ~Vterm() { vterm_free(vt); }
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
};

// One stream (the benchmark's argument) through the local emulator on host.
void run_local(benchmark::State& state, PcHost* host, Feed how) {
    if (!host) return state.SkipWithError("no host");
    power_on(host);
    const std::string& bytes = stream(int(state.range(0)));
    for (auto _ : state) {
        feed(bytes, how);
        benchmark::ClobberMemory();
    }
    state.SetLabel(bench_streams::kNames[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_LocalEmulator(benchmark::State& state) {
    run_local(state, headless_host(), Feed::Whole);
}
BENCHMARK(BM_LocalEmulator)->DenseRange(0, kStreams - 1)->Unit(benchmark::kMillisecond);

void BM_LocalEmulatorSlices(benchmark::State& state) {
    run_local(state, headless_host(), Feed::Slices);
}
BENCHMARK(BM_LocalEmulatorSlices)->DenseRange(0, kStreams - 1)->Unit(benchmark::kMillisecond);

void BM_LocalEmulatorByteByByte(benchmark::State& state) {
    run_local(state, headless_host(), Feed::ByteByByte);
}
BENCHMARK(BM_LocalEmulatorByteByByte)->DenseRange(0, kStreams - 1)->Unit(benchmark::kMillisecond);

// On the simulated PC, which looks at its host on every call.
void BM_LocalEmulatorSimHost(benchmark::State& state) {
    static SimHost host;
    pc_config() = MachineConfig{};
    run_local(state, &host, Feed::Whole);
}
BENCHMARK(BM_LocalEmulatorSimHost)->DenseRange(0, kStreams - 1)->Unit(benchmark::kMillisecond);

void BM_Libvterm(benchmark::State& state) {
    Vterm vt;
    const std::string& bytes = stream(int(state.range(0)));
    for (auto _ : state) {
        vt.feed(bytes);
        benchmark::ClobberMemory();
    }
    state.SetLabel(bench_streams::kNames[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Libvterm)->DenseRange(0, kStreams - 1)->Unit(benchmark::kMillisecond);

template <typename F>
double ms_of(F&& f) {
    auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The value at fraction q of the sorted values.
double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

std::string spread(const std::vector<double>& v, const char* format) {
    char out[96], f[64];
    snprintf(f, sizeof f, "%s (%s-%s)", format, format, format);
    snprintf(out, sizeof out, f, at(v, 0.5), at(v, 0.1), at(v, 0.9));
    return out;
}

// Each round feeds every stream once to each emulator, one after the other,
// so that all of them see the same machine; the ratio is taken per round.
int table(int rounds) {
    PcHost* host = headless_host();
    if (!host) return 1;
    power_on(host);
    Vterm vt;
    std::vector<double> local[kStreams], sliced[kStreams], bytewise[kStreams], vterm[kStreams],
        ratio[kStreams], sliced_ratio[kStreams];
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < kStreams; ++s) {
            const std::string& bytes = stream(s);
            double l = ms_of([&] { feed(bytes, Feed::Whole); });
            double v = ms_of([&] { vt.feed(bytes); });
            double b = ms_of([&] { feed(bytes, Feed::ByteByByte); });
            double k = ms_of([&] { feed(bytes, Feed::Slices); });
            sliced[s].push_back(k);
            sliced_ratio[s].push_back(v / k);
            local[s].push_back(l);
            vterm[s].push_back(v);
            bytewise[s].push_back(b);
            ratio[s].push_back(v / l);
        }
    }
    printf("1 MiB per stream, %d rounds interleaved; median (p10-p90)\n\n", rounds);
    printf(
        "| stream | local emulator, whole, ms | in 1 KiB slices, ms | byte by byte, ms |"
        " libvterm, ms | libvterm's time / local's, per round | the same, 1 KiB slices |\n"
        "|---|---|---|---|---|---|---|\n");
    for (int s = 0; s < kStreams; ++s)
        printf("| %s | %s | %s | %s | %s | %s | %s |\n", bench_streams::kNames[s],
               spread(local[s], "%.2f").c_str(), spread(sliced[s], "%.2f").c_str(),
               spread(bytewise[s], "%.2f").c_str(), spread(vterm[s], "%.2f").c_str(),
               spread(ratio[s], "%.2f").c_str(), spread(sliced_ratio[s], "%.2f").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    bool gbench = false;
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "--benchmark", 11)) gbench = true;
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    }
    if (!gbench) return table(rounds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
