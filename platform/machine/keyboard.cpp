// The BIOS keyboard services (INT 16h) over the machine's key buffer.
#include "platform/machine/keyboard.h"

#include "platform/machine/machine.h"
#include "platform/pc.h"

bool pc_key_peek(uint16_t* key) {
    pc_service();
    Keyboard& k = pc_machine().keyboard;
    if (k.empty()) {
        pc_note_empty_poll();
        return false;
    }
    if (key) *key = k.front();
    return true;
}

uint16_t pc_key_read() {
    for (;;) {
        pc_service();
        if (!pc_machine().keyboard.empty()) break;
        pc_idle();
    }
    uint16_t key = pc_machine().keyboard.pop();
    pc_note_activity();
    return key;
}
