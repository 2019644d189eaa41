// The local emulator's throughput on a mixed stream of text, colour and
// cursor sequences, side by side with libvterm on the same bytes.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <memory>
#include <string>

#include "app/page.h"
#include "door/door.h"
#include "door/door_output.h"
#include "platform/host/host_linux.h"
#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

// What a door sends: lines of text in changing colours, some cursor moves
// and line clears, a clear screen now and then; about 64 KiB.
std::string mixed_stream() {
    std::string s;
    const char* words[] = {"Why", "do", "you", "wish", "to", "speak", "to", "the", "sysop?"};
    for (int line = 0; s.size() < 65536; ++line) {
        char colour[16];
        ansi_color_sequence((line * 37) & 0x7F, colour);
        s += colour;
        for (int w = 0; w < 9; ++w) {
            s += words[(line + w) % 9];
            s += ' ';
        }
        if (line % 5 == 0)
            s +=
                "\x1b[" + std::to_string(1 + line % 23) + ";" + std::to_string(1 + line % 70) + "H";
        if (line % 7 == 0) s += "\x1b[K\x1b[3C\x1b[A";
        if (line % 97 == 0) s += "\x1b[2J";
        s += "\r\n";
    }
    return s;
}

// The emulator on a powered-on machine, fed the whole stream in one call as
// door_write and door_puts feed it (libvterm below gets the same bytes in
// one call), or byte by byte as door_put_char feeds it; the screen is
// presented as the machine does it.
enum class Feed { Whole, ByteByByte };

void run_emulator(benchmark::State& state, PcHost* host, Feed feed) {
    pc_power_on(host);
    page_reset_modules();
    scr_init();
    const std::string bytes = mixed_stream();
    for (auto _ : state) {
        if (feed == Feed::Whole)
            ansi_local_write(bytes.data(), bytes.size());
        else
            for (unsigned char c : bytes) ansi_local_put(c);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// On the simulated PC, which looks at its host on every call.
void BM_LocalEmulatorSimHost(benchmark::State& state) {
    static SimHost host;
    pc_config() = MachineConfig{};
    run_emulator(state, &host, Feed::Whole);
}
BENCHMARK(BM_LocalEmulatorSimHost);

// On the real Linux host, with its clocks and key polls, headless (no
// terminal to draw on, no sound): what the door pays on a server.
PcHost* headless_host(benchmark::State& state) {
    static std::unique_ptr<PcHost> host;
    if (!host) {
        MachineConfig& config = pc_config();
        config = MachineConfig{};
        config.console = ConsoleChoice::None;
        config.speaker = SpeakerChoice::None;
        config.attach = false;
        std::string error;
        host = linux_make_host(config, &error);
        if (!host) state.SkipWithError(error.c_str());
    }
    return host.get();
}

void BM_LocalEmulator(benchmark::State& state) {
    if (PcHost* host = headless_host(state)) run_emulator(state, host, Feed::Whole);
}
BENCHMARK(BM_LocalEmulator);

void BM_LocalEmulatorByteByByte(benchmark::State& state) {
    if (PcHost* host = headless_host(state)) run_emulator(state, host, Feed::ByteByByte);
}
BENCHMARK(BM_LocalEmulatorByteByByte);

void BM_Libvterm(benchmark::State& state) {
    VTerm* vt = vterm_new(23, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string bytes = mixed_stream();
    for (auto _ : state) {
        vterm_input_write(vt, bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    vterm_free(vt);
}
BENCHMARK(BM_Libvterm);

}  // namespace

BENCHMARK_MAIN();
