// The text file display with its more-prompt, on garbage: the first byte is
// the number of keys the caller has typed beforehand (its low bit chooses the
// display that a space can stop), those keys follow, the rest is the file.
// The file goes through the local ANSI emulator; the session has no time
// left, so a prompt that runs out of keys ends the door at once (exit code
// 0) instead of waiting.
#include "door/door_file.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "fuzz/sim_pc.h"
#include "screen/scr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool stoppable = data[0] & 1;
    size_t keys = data[0] >> 1;
    if (keys > size - 1) keys = size - 1;
    fuzz_sim_start();
    scr_init();
    ComSession.baud_rate = 0;
    DoorSession.time_limit = 0;
    SimHost& host = fuzz_host();
    // Keys left over from the last input go, from the host and the BIOS.
    uint16_t k;
    while (host.keys_pending()) host.key_poll(&k);
    while (pc_key_peek(&k)) pc_key_read();
    for (size_t i = 0; i < keys; ++i) host.press(SimHost::ascii_key(data[1 + i]));
    fuzz_file("C:\\show.txt", data + 1 + keys, size - 1 - keys);
    fuzz_run(
        [&] {
            stoppable ? door_show_file_stoppable("C:\\show.txt") : door_show_file("C:\\show.txt");
        },
        0, 1);
    int row = scr_cursor_row(), col = scr_cursor_col();
    if (row < 1 || row > 25 || col < 1 || col > 80) abort();
    return 0;
}
