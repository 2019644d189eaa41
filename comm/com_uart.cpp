// The UART driver: port and interrupt set-up, the receive ring filled by the
// interrupt handler, and polled sending with CTS and XON/XOFF flow control.
#include <cstring>

#include "comm/com.h"
#include "comm/com_session.h"
#include "platform/base/uart_regs.h"

ComPortRecord ComPort;

namespace {

constexpr uint8_t MCR_DTR_RTS_OUT2 = MCR_DTR | MCR_RTS | MCR_OUT2;
constexpr uint8_t XON = 17, XOFF = 19;
constexpr uint8_t EOI = 0x20;
constexpr int kSendBudgetTicks = 2160;  // about 119 seconds per byte

struct PortEntry {
    uint16_t base;
    int irq;
    uint8_t vector;
};
constexpr PortEntry kPorts[4] = {{UART_COM_BASE[0], UART_COM_IRQ[0], 0x0C},
                                 {UART_COM_BASE[1], UART_COM_IRQ[1], 0x0B},
                                 {UART_COM_BASE[2], UART_COM_IRQ[2], 0x0C},
                                 {UART_COM_BASE[3], UART_COM_IRQ[3], 0x0B}};

uint8_t reg_in(uint16_t offset) {
    return pc_inp(uint16_t(ComPort.base + offset));
}
void reg_out(uint16_t offset, uint8_t v) {
    pc_outp(uint16_t(ComPort.base + offset), v);
}

// Counts tick changes against a per-byte budget; false once it is used up.
// The count starts at the first look, so a byte that finds the port ready
// never reads the clock.
struct TickBudget {
    uint16_t last = 0;
    int left = -1;
    bool still_time() {
        uint16_t now = pc_bios_ticks();
        if (left < 0) {
            last = now;
            left = kSendBudgetTicks;
        } else if (now != last) {
            last = now;
            if (--left <= 0) return false;
        }
        return true;
    }
};

struct ComInitialiser {
    ComInitialiser() { com_reset(); }
} g_initialiser;

}  // namespace

void com_reset() {
    memset(&ComPort, 0, sizeof ComPort);
    ComPort.cts_flow = 1;
    ComPort.xon_xoff = 1;
}

void com_open(int port) {
    if (ComPort.open || port < 1 || port > 4) return;
    int irq = ComSession.irq;
    ComPort.irq_on_slave = irq > 7;
    ComPort.pic_base = ComPort.irq_on_slave ? 0xA0 : 0x20;
    const PortEntry& p = kPorts[port - 1];
    ComPort.base = p.base;
    ComPort.vector = p.vector;
    if (irq == 0)
        irq = p.irq;
    else
        ComPort.vector = uint8_t(irq < 8 ? irq + 0x08 : irq + 0x68);
    ComPort.irq_mask = uint8_t(1u << (irq % 8));

    reg_in(UART_RBR);
    reg_in(UART_IIR);

    pc_disable();
    ComPort.saved_vector = pc_getvect(ComPort.vector);
    pc_setvect(ComPort.vector, com_isr);
    ComPort.rx_head = 0;
    ComPort.rx_tail = 0;
    reg_out(UART_MCR, uint8_t(reg_in(UART_MCR) | MCR_DTR_RTS_OUT2));
    reg_out(UART_IER, IER_RDA);
    uint16_t mask_port = uint16_t(ComPort.pic_base + 1);
    pc_outp(mask_port, uint8_t(pc_inp(mask_port) & ~ComPort.irq_mask));
    pc_enable();

    com_set_fifo(14);
    ComPort.open = 1;
}

void com_set_fifo(int level) {
    uint8_t v;
    switch (level) {
        case 1:
            v = 0x01;
            break;
        case 4:
            v = 0x41;
            break;
        case 8:
            v = 0x81;
            break;
        case 14:
            v = 0xC1;
            break;
        default:
            v = 0x00;
            break;
    }
    reg_out(UART_FCR, v);
    // An 8250 has no FIFO and says so in the IIR's top bits.
    ComPort.tx_load = (reg_in(UART_IIR) & IIR_FIFO) == IIR_FIFO ? 16 : 1;
}

void com_configure(int32_t speed, int data_bits, int parity, int stop_bits) {
    if (!ComPort.open) return;
    com_set_speed(speed);
    com_set_line(data_bits, parity, stop_bits);
}

void com_set_speed(int32_t speed) {
    if (speed == 0) return;
    uint16_t divisor = uint16_t(UART_BASE_BPS / speed);
    // Above 115200 bit/s the division gives 0, which the UART cannot use:
    // run at its fastest instead.
    if (divisor == 0) divisor = 1;
    pc_disable();
    uint8_t lcr = reg_in(UART_LCR);
    reg_out(UART_LCR, uint8_t(lcr | LCR_DLAB));
    reg_out(UART_DLL, uint8_t(divisor & 0xFF));
    reg_out(UART_DLM, uint8_t(divisor >> 8));
    reg_out(UART_LCR, lcr);
    pc_enable();
}

void com_set_line(int data_bits, int parity, int stop_bits) {
    if (data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 ||
        stop_bits > 2)
        return;
    uint8_t v = uint8_t(data_bits - 5);
    if (stop_bits == 2) v |= LCR_STOP2;
    if (parity == 1) v |= LCR_PARITY | LCR_EVEN;
    if (parity == 2) v |= LCR_PARITY;
    pc_disable();
    reg_out(UART_LCR, v);
    pc_enable();
}

void com_close() {
    if (!ComPort.open) return;
    ComPort.open = 0;
    com_set_fifo(0);
    pc_disable();
    uint16_t mask_port = uint16_t(ComPort.pic_base + 1);
    pc_outp(mask_port, uint8_t(pc_inp(mask_port) | ComPort.irq_mask));
    reg_out(UART_IER, 0);
    reg_out(UART_MCR, uint8_t(reg_in(UART_MCR) & ~MCR_OUT2));
    pc_setvect(ComPort.vector, ComPort.saved_vector);
    pc_enable();
    reg_out(UART_MCR, uint8_t(reg_in(UART_MCR) & ~MCR_RTS));
}

void com_isr() {
    // Received data; with bit 3 also the FIFO's character timeout.
    if ((reg_in(UART_IIR) & 0x07) == IIR_RDA) {
        do {
            uint8_t b = reg_in(UART_RBR);
            if (ComPort.xon_xoff && b == XOFF) {
                ComPort.xoff_held = 1;
                break;
            }
            if (ComPort.xon_xoff && b == XON) {
                ComPort.xoff_held = 0;
                break;
            }
            ComPort.xoff_held = 0;
            // A full ring (1023 unread bytes) drops the new byte: storing it
            // would make the head meet the tail and the ring look empty.
            uint16_t next = uint16_t((ComPort.rx_head + 1) % COM_RING_SIZE);
            if (next != ComPort.rx_tail) {
                ComPort.rx_ring[ComPort.rx_head] = b;
                ComPort.rx_head = next;
            }
        } while (reg_in(UART_LSR) & LSR_DR);
    }
    if (ComPort.irq_on_slave) pc_outp(0xA0, EOI);
    pc_outp(0x20, EOI);
}

int com_receive() {
    if (ComPort.rx_tail == ComPort.rx_head) return -1;
    uint8_t b = ComPort.rx_ring[ComPort.rx_tail];
    ComPort.rx_tail = uint16_t((ComPort.rx_tail + 1) % COM_RING_SIZE);
    return b;
}

int com_rx_waiting() {
    return ComPort.rx_head != ComPort.rx_tail ? 1 : 0;
}

namespace {

void raise_lines() {
    uint8_t mcr = reg_in(UART_MCR);
    if ((mcr & MCR_DTR_RTS_OUT2) != MCR_DTR_RTS_OUT2)
        reg_out(UART_MCR, uint8_t(mcr | MCR_DTR_RTS_OUT2));
}

// The waits of ready_to_send, each taking over from its first look.
[[gnu::noinline]] bool wait_for_cts(uint8_t msr, TickBudget* budget) {
    for (;;) {
        if (!(msr & MSR_DCD) || !budget->still_time()) return false;
        if ((msr = reg_in(UART_MSR)) & MSR_CTS) return true;
    }
}
[[gnu::noinline]] void wait_for_xon() {
    // Held for as long as the caller keeps it so and the call lasts.
    while (ComPort.xoff_held && (reg_in(UART_MSR) & MSR_DCD)) {
    }
}
[[gnu::noinline]] bool wait_for_thre(TickBudget* budget) {
    for (;;) {
        if (!(reg_in(UART_MSR) & MSR_DCD) || !budget->still_time()) return false;
        if (reg_in(UART_LSR) & LSR_THRE) return true;
    }
}

// Waits for CTS, the caller's XON and an empty transmitter; false when the
// byte's time budget ran out first, or the call ended while it waited (a
// modem that hangs up takes CTS away with the carrier). A port that is
// ready at the first look of each costs no call.
inline bool ready_to_send() {
    TickBudget budget;
    if (ComPort.cts_flow) {
        uint8_t msr = reg_in(UART_MSR);
        if (!(msr & MSR_CTS) && !wait_for_cts(msr, &budget)) return false;
    }
    if (ComPort.xon_xoff && ComPort.xoff_held) wait_for_xon();
    return (reg_in(UART_LSR) & LSR_THRE) || wait_for_thre(&budget);
}

}  // namespace

void com_send(int byte) {
    if (!ComPort.open) return;
    raise_lines();
    if (!ready_to_send()) return;
    pc_disable();
    reg_out(UART_THR, uint8_t(byte));
    pc_enable();
}

void com_send_block(const uint8_t* data, size_t count) {
    if (!ComPort.open) return;
    size_t load = ComPort.tx_load ? ComPort.tx_load : 1;
    // Nothing between the loads lowers them.
    raise_lines();
    while (count > 0) {
        size_t n = count < load ? count : load;
        if (ready_to_send()) {
            pc_disable();
            pc_outsb(uint16_t(ComPort.base + UART_THR), data, n);
            pc_enable();
        }
        data += n;
        count -= n;
    }
}
