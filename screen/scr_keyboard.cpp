// The BIOS keyboard: a waiting key, and the key value of the next one.
#include "platform/pc.h"
#include "screen/scr.h"

int scr_key_peek() {
    return pc_key_peek(nullptr) ? 1 : 0;
}

int scr_key_get() {
    // The machine turns a run of empty polls into sleeping on the host.
    while (!pc_key_peek(nullptr)) {
    }
    uint16_t key = pc_key_read();
    int ascii = key & 0xFF;
    return ascii != 0 ? ascii : 256 + (key >> 8);
}
