// The BIOS keyboard buffer: up to 15 keys wait, as at 0040:001E.
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// One slot stays empty so that equal indexes mean no keys: with head 0, tail 15 is already full.
constexpr int kSlots = 16;
uint16_t g_keys[kSlots];
int g_head = 0, g_tail = 0;

bool full() {
    return (g_tail + 1) % kSlots == g_head;
}

}  // namespace

void pc_keyboard_power_on() {
    g_head = g_tail = 0;
}

void pc_keyboard_service() {
    PcHost* host = pc_host();
    uint16_t key;
    // Room is checked first, so no key is taken from the host without a slot for it.
    while (!full() && host->key_poll(&key)) {
        g_keys[g_tail] = key;
        g_tail = (g_tail + 1) % kSlots;
        pc_note_activity();
    }
}

bool pc_key_peek(uint16_t* key) {
    pc_service();
    if (g_head == g_tail) {
        pc_note_empty_poll();
        return false;
    }
    // The key stays queued; a null pointer only asks whether one waits.
    if (key) *key = g_keys[g_head];
    return true;
}

uint16_t pc_key_read() {
    for (;;) {
        pc_service();
        if (g_head != g_tail) break;
        // A wait may end without a key, so the loop services and tests again.
        pc_idle();
    }
    uint16_t key = g_keys[g_head];
    g_head = (g_head + 1) % kSlots;
    pc_note_activity();
    return key;
}
