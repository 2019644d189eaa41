// Feeds arbitrary bytes to the local ANSI emulator on the simulated PC and
// checks what must hold after every byte: the cursor inside the window, the
// parser's count inside its buffer; and after the input, the status bar rows
// holding the status bar and nothing else.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/page.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "platform/host_sim.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

// Says which condition failed before the fuzzer takes the input.
#define check(ok)                                       \
    do {                                                \
        if (!(ok)) {                                    \
            fprintf(stderr, "check failed: %s\n", #ok); \
            abort();                                    \
        }                                               \
    } while (0)

}  // namespace

// The machine is powered on once; each input puts only the modules' state
// back, not the whole PC.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static SimHost host;
    pc_config() = MachineConfig{};
    pc_power_on(&host);
    scr_init();
    scr_fill(1, 1, 25, 80, ' ', 7);
    door_status_line();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    page_reset_modules();
    scr_init();
    door_clock_start();
    door_status_line();

    // The first two bytes place the cursor, the status bar rows included.
    if (size >= 2) {
        scr_cursor_move(1 + data[0] % 25, 1 + data[1] % 80);
        data += 2;
        size -= 2;
    }
    const uint8_t* video = pc_video_memory(0xB800);
    for (size_t i = 0; i < size; ++i) {
        ansi_local_put(data[i]);
        PcCursor c = pc_machine().video.cursor();
        check(c.row0 >= 0 && c.row0 <= 22);
        check(c.col0 >= 0 && c.col0 <= 79);
        check(AnsiParser.count >= 0 && AnsiParser.count <= 256);
        check(scr_fg >= 0 && scr_fg <= 15 && scr_bg >= 0 && scr_bg <= 15);
    }
    // Rows 24 and 25 hold the status bar as the kit draws it (its clock
    // fields as of now), whatever the input did.
    uint8_t bar[320];
    memcpy(bar, video + 23 * 160, sizeof bar);
    door_status_line();
    check(memcmp(bar, video + 23 * 160, sizeof bar) == 0);
    return 0;
}
