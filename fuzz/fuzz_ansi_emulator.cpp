// Feeds arbitrary bytes to the local ANSI emulator on the simulated PC and
// checks what must hold after every byte: the cursor inside the window, the
// parser's count inside its buffer; and after the input, the status bar rows
// holding the status bar and nothing else. The same bytes in one
// ansi_local_write, from the same screen, must leave the window, the cursor,
// the colour and the parser as the bytes one by one did.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/page.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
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

namespace {

// The modules as at the start of a session, the cursor where the input's
// first two bytes place it (the status bar rows included).
void start(const uint8_t* data, size_t size) {
    page_reset_modules();
    scr_init();
    door_clock_start();
    door_status_line();
    if (size >= 2) scr_cursor_move(1 + data[0] % 25, 1 + data[1] % 80);
}

// What the emulator leaves: the window's rows, cursor, colour and parser.
struct Outcome {
    uint8_t window[23 * 160];
    PcCursor cursor;
    int16_t fg, bg;
    AnsiParserRecord parser;
};
void take(Outcome* o) {
    memcpy(o->window, pc_video_memory(0xB800), sizeof o->window);
    o->cursor = pc_machine().video.cursor();
    o->fg = scr_fg;
    o->bg = scr_bg;
    memcpy(&o->parser, &AnsiParser, sizeof o->parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* video = pc_video_memory(0xB800);
    static uint8_t screen[4000];
    memcpy(screen, video, sizeof screen);
    PcCursor cursor = pc_machine().video.cursor();
    start(data, size);
    const uint8_t* text = size >= 2 ? data + 2 : data;
    size_t length = size >= 2 ? size - 2 : size;
    for (size_t i = 0; i < length; ++i) {
        ansi_local_put(text[i]);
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

    static Outcome by_byte, in_one;
    take(&by_byte);
    memcpy(video, screen, sizeof screen);
    scr_cursor_move(cursor.row0 + 1, cursor.col0 + 1);
    start(data, size);
    ansi_local_write(reinterpret_cast<const char*>(text), length);
    take(&in_one);
    check(memcmp(by_byte.window, in_one.window, sizeof by_byte.window) == 0);
    check(by_byte.cursor.row0 == in_one.cursor.row0 && by_byte.cursor.col0 == in_one.cursor.col0);
    check(by_byte.fg == in_one.fg && by_byte.bg == in_one.bg);
    check(memcmp(&by_byte.parser, &in_one.parser, sizeof by_byte.parser) == 0);
    return 0;
}
