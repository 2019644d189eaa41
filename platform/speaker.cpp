// Timer channel 2 and the speaker gate of port 61h: the tone the host plays.
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

constexpr uint32_t kPitHz = 1193181;
uint16_t g_divisor = 0;
bool g_low_next = true;
uint8_t g_port61 = 0;
unsigned g_playing = 0;

// The host is called only when the whole-hertz tone changes, so repeated port writes do not
// restart it. A divisor of 1193 gives 1193181 / 1193 = 1000 Hz; a closed gate or a zero divisor
// gives 0.
void update() {
    unsigned hz = 0;
    if ((g_port61 & 0x03) == 0x03 && g_divisor != 0) hz = kPitHz / g_divisor;
    if (hz != g_playing) {
        g_playing = hz;
        pc_host()->speaker(hz);
    }
}

}  // namespace

void pc_speaker_power_on() {
    g_divisor = 0;
    g_low_next = true;
    g_port61 = 0;
    g_playing = 0;
}

bool pc_speaker_port_in(uint16_t port, uint8_t* value) {
    if (port != 0x61) return false;
    *value = g_port61;
    return true;
}

bool pc_speaker_port_out(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x43:
            if ((value & 0xC0) == 0x80) g_low_next = true;  // channel 2 reprogrammed
            return true;
        case 0x42:
            if (g_low_next)
                g_divisor = uint16_t((g_divisor & 0xFF00) | value);
            else
                g_divisor = uint16_t((g_divisor & 0x00FF) | (value << 8));
            g_low_next = !g_low_next;
            // The flag is true again only after the high byte, so a pair of writes updates the
            // tone once.
            if (g_low_next) update();
            return true;
        case 0x61:
            g_port61 = value;
            update();
            return true;
        default:
            return false;
    }
}

void pc_sound(unsigned hz) {
    if (hz == 0) {
        pc_nosound();
        return;
    }
    uint32_t divisor = kPitHz / hz;
    // The control word comes first so that the next byte counts as the low one. For 440 Hz the
    // divisor is 2711 (0A97h), sent as 97h, then 0Ah.
    pc_outp(0x43, 0xB6);
    pc_outp(0x42, uint8_t(divisor & 0xFF));
    pc_outp(0x42, uint8_t(divisor >> 8));
    pc_outp(0x61, uint8_t(pc_inp(0x61) | 0x03));
}

void pc_nosound() {
    // The other bits of port 61h are kept, and the divisor stays loaded.
    pc_outp(0x61, uint8_t(pc_inp(0x61) & ~0x03));
}
