// The BIOS-level speaker calls: timer channel 2 programmed for the tone and
// the gate of port 61h opened, as a DOS program does it.
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/power.h"
#include "platform/pc.h"

void pc_sound(unsigned hz) {
    if (hz == 0) {
        pc_nosound();
        return;
    }
    uint32_t divisor = PC_PIT_HZ / hz;
    pc_outp(0x43, 0xB6);
    pc_outp(0x42, uint8_t(divisor & 0xFF));
    pc_outp(0x42, uint8_t(divisor >> 8));
    pc_outp(0x61, uint8_t(pc_inp(0x61) | 0x03));
}

bool pc_speaker_unheard(char* why, size_t size) {
    PcHost* host = pc_host();
    std::string text;
    if (!host || !host->speaker_unheard(&text)) return false;
    snprintf(why, size, "%s", text.c_str());
    return true;
}

void pc_nosound() {
    pc_outp(0x61, uint8_t(pc_inp(0x61) & ~0x03));
}
