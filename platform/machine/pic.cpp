/*
 * Decides which hardware interrupt the CPU takes next. Devices set levels in lines, programs set
 * masks through the data ports, and acknowledge() weighs both against isr, marking its choice
 * there. That mark holds back equal and less urgent requests until an end-of-interrupt write or
 * cancel() clears it.
 */
#include "platform/machine/pic.h"

PicPair::PicPair() {
    // Clear bits are open lines: 0xB8 leaves 0, 1, 2 and 6 unmasked.
    master_.imr = 0xB8;
    slave_.imr = 0xFF;
}

bool PicPair::port_in(uint16_t port, uint8_t* value) const {
    switch (port) {
        case 0x20:
            *value = master_.isr;
            return true;
        case 0x21:
            *value = master_.imr;
            return true;
        case 0xA0:
            *value = slave_.isr;
            return true;
        case 0xA1:
            *value = slave_.imr;
            return true;
        default:
            return false;
    }
}

bool PicPair::port_out(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x21:
            master_.imr = value;
            return true;
        case 0xA1:
            slave_.imr = value;
            return true;
        case 0x20:
        case 0xA0:
            // A non-specific EOI (OCW2 001xxxxx) ends the most urgent
            // interrupt in service; other commands are not modelled.
            if ((value & 0xE0) == 0x20) end_of_interrupt(port == 0xA0 ? slave_ : master_);
            return true;
        default:
            return false;
    }
}

// The lowest set bit is the most urgent, so an isr of 0x12 becomes 0x10. Only the addressed chip
// changes: after IRQ 8-15 the master's cascade bit needs its own write to 20h.
void PicPair::end_of_interrupt(Chip& c) {
    for (int b = 0; b < 8; ++b) {
        if (c.isr & (1u << b)) {
            c.isr &= uint8_t(~(1u << b));
            return;
        }
    }
}

// acknowledge() leaves the level up, so a device that does not lower it is delivered again once
// its in-service bit clears.
void PicPair::set_line(int irq, bool up) {
    Chip& c = chip(irq);
    uint8_t bit = uint8_t(1u << (irq & 7));
    if (up)
        c.lines |= bit;
    else
        c.lines &= uint8_t(~bit);
}

int PicPair::acknowledge() {
    // Priority: IRQ 0, 1, then 8-15 (through the cascade on IRQ 2), then 3-7.
    static const int order[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};
    for (int irq : order) {
        Chip& c = chip(irq);
        uint8_t bit = uint8_t(1u << (irq & 7));
        bool cascade_blocked = false;
        if (irq >= 8) {
            // The slave reaches the CPU through the master's IRQ 2.
            if (master_.imr & 0x04) cascade_blocked = true;
            if (master_.isr & 0x03) cascade_blocked = true;
        } else if (master_.isr & uint8_t(bit - 1)) {
            return -1;  // a more urgent master interrupt is in service
        }
        // For IRQ 10 the tested bits are 0x07: IRQ 8, 9 or 10 in service holds it back.
        if (c.isr & (bit | uint8_t(bit - 1))) {
            if (irq < 8) return -1;
            continue;
        }
        if (cascade_blocked) continue;
        if ((c.lines & bit) && !(c.imr & bit)) {
            c.isr |= bit;
            // IRQ 3-7 find this bit among their more urgent ones and wait; IRQ 0 and 1 can still
            // interrupt.
            if (irq >= 8) master_.isr |= 0x04;
            return irq;
        }
    }
    return -1;
}

// The request line is untouched, so the same IRQ can be acknowledged again while it stays up.
void PicPair::cancel(int irq) {
    chip(irq).isr &= uint8_t(~(1u << (irq & 7)));
    if (irq >= 8) master_.isr &= uint8_t(~0x04);
}
