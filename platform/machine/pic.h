// The two 8259 interrupt controllers of an AT: the slave's output on the
// master's IRQ 2. Devices raise and lower request lines; the machine asks
// which interrupt the CPU takes next and runs its handler.
#pragma once

#include <cstdint>

class PicPair {
public:
    // The masks a booted PC leaves: the timer and keyboard (IRQ 0 and 1)
    // and the cascade unmasked, the rest masked.
    PicPair();

    // Command ports 20h/A0h (read: in-service register; write: end of
    // interrupt) and data ports 21h/A1h (the mask register). False when the
    // port is not a controller's.
    bool port_in(uint16_t port, uint8_t* value) const;
    bool port_out(uint16_t port, uint8_t value);

    // A device's request line (level: it stays up while service is wanted).
    void set_line(int irq, bool up);
    // True when a line is up that its mask lets through.
    bool requested() const {
        return ((master_.lines & ~master_.imr) | (slave_.lines & ~slave_.imr)) != 0;
    }
    // The most urgent request that the masks and the interrupts in service
    // allow, now marked in service; -1 when none.
    int acknowledge();
    // Takes back an acknowledged interrupt nobody handled.
    void cancel(int irq);

    // The CPU's vector for an IRQ line: 08h-0Fh, 70h-77h.
    static int vector_of(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + (irq - 8); }

private:
    struct Chip {
        uint8_t imr = 0xFF;  // mask
        uint8_t isr = 0;     // in service
        uint8_t lines = 0;   // request lines
    };
    Chip& chip(int irq) { return irq >= 8 ? slave_ : master_; }
    static void end_of_interrupt(Chip& c);

    Chip master_, slave_;
};
