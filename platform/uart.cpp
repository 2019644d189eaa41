// Four 8250/16550 UARTs at the standard COM1-COM4 addresses. The register
// model is kept apart from the host line: each UART reads and writes its
// registers, and a single place (pending_source) turns what is pending into
// the IIR value and the interrupt request line, which OUT2 gates. The far
// side is whatever PcLine the host has behind the port.
//
// A COM port with no line behind it behaves like a UART wired to an idle
// modem with no call: CTS and DSR are up, carrier (DCD) is down, nothing is
// received and transmitted bytes go nowhere. A door that opens such a port
// sees no carrier and ends at its first carrier test, without waiting for
// CTS before every byte it sends on the way.
#include <cstring>

#include "platform/fifo.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// Register offsets from the base port.
constexpr int kRbrThr = 0;  // receive buffer / transmit holding; DLL with DLAB
constexpr int kIer = 1;     // interrupt enable; DLM with DLAB
constexpr int kIirFcr = 2;  // interrupt identification / FIFO control
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;
constexpr int kMsr = 6;
constexpr int kScr = 7;

// IER
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_LS = 0x04, IER_MS = 0x08;
// IIR
constexpr uint8_t IIR_NONE = 0x01, IIR_MS = 0x00, IIR_THRE = 0x02, IIR_RDA = 0x04, IIR_LS = 0x06,
                  IIR_TIMEOUT = 0x0C, IIR_FIFO = 0xC0;
// FCR
constexpr uint8_t FCR_ENABLE = 0x01, FCR_RX_RESET = 0x02, FCR_TX_RESET = 0x04;
// LCR
constexpr uint8_t LCR_DLAB = 0x80, LCR_PARITY = 0x08, LCR_STOP2 = 0x04;
// MCR
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
// LSR
constexpr uint8_t LSR_DR = 0x01, LSR_OE [[maybe_unused]] = 0x02, LSR_ERRORS = 0x1E, LSR_THRE = 0x20,
                  LSR_TEMT = 0x40;
// MSR
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
                  MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80, MSR_DELTAS = 0x0F;

constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int64_t kFlushAfterUs = 20000;  // output waiting this long goes out

struct Uart {
    uint16_t base = 0;
    uint8_t ier = 0, lcr = 0, mcr = 0, lsr_errors = 0, msr = 0, scr = 0;
    uint8_t dll = 0x0C, dlm = 0;  // 9600 bit/s after reset, as BIOSes leave it
    bool fifo_on = false;
    size_t trigger = 1;
    PcFifo<16> rx, tx;
    bool thre_pending = false;  // THR-empty interrupt waiting to be seen
    bool rx_timeout = false;    // character timeout indication
    bool line_drained = true;   // the last read took everything the line had
    int64_t last_rx_us = 0;     // last byte into or out of the receive FIFO
    int64_t unflushed_since_us = -1;
    bool opened = false;  // the program has raised its lines or enables
    bool used = false;    // ... and has since sent or read modem status
    PcLine* seen_line = nullptr;
    bool control_sent = false;
    bool sent_dtr = false, sent_rts = false;
    uint32_t sent_bps = 0;
    uint8_t sent_lcr = 0xFF;
};

Uart g_uart[4];

PcLine* line_of(int i) {
    PcHost* h = pc_host();
    return h ? h->line(i) : nullptr;
}

int64_t now_us() {
    PcHost* h = pc_host();
    return h ? h->now_us() : 0;
}

uint16_t divisor(const Uart& u) {
    return uint16_t(u.dlm << 8 | u.dll);
}

uint32_t bps_of(const Uart& u) {
    uint16_t d = divisor(u);
    return d ? 115200u / d : 0;
}

// Bits on the wire for one character: start, data, parity, stop.
int char_bits(const Uart& u) {
    return 1 + 5 + (u.lcr & 0x03) + ((u.lcr & LCR_PARITY) ? 1 : 0) + ((u.lcr & LCR_STOP2) ? 2 : 1);
}

// The line's view of modem control and format follows the registers.
void sync_line(Uart& u, PcLine* line) {
    if (!line) return;
    if (line != u.seen_line) {
        u.seen_line = line;
        u.control_sent = false;
        u.sent_lcr = 0xFF;
    }
    bool dtr = u.mcr & MCR_DTR, rts = u.mcr & MCR_RTS;
    if (!u.control_sent || dtr != u.sent_dtr || rts != u.sent_rts) {
        // A line is told only once the program has used the port, so that a
        // powered-on UART with DTR low does not hang up a line it never had.
        if (u.opened || u.control_sent) {
            line->set_control(dtr, rts);
            u.control_sent = true;
            u.sent_dtr = dtr;
            u.sent_rts = rts;
        }
    }
    uint8_t fmt = u.lcr & 0x7F;
    if (!(u.lcr & LCR_DLAB) && u.opened && (bps_of(u) != u.sent_bps || fmt != u.sent_lcr)) {
        u.sent_bps = bps_of(u);
        u.sent_lcr = fmt;
        if (u.sent_bps) line->set_format(u.sent_bps, fmt);
    }
}

void update_modem_status(Uart& u, PcLine* line) {
    uint8_t now;
    if (line) {
        now = uint8_t((line->cts() ? MSR_CTS : 0) | (line->dsr() ? MSR_DSR : 0) |
                      (line->ri() ? MSR_RI : 0) | (line->dcd() ? MSR_DCD : 0));
    } else {
        now = MSR_CTS | MSR_DSR;  // an idle modem: ready, no call
    }
    uint8_t old = u.msr;
    uint8_t d = 0;
    if ((old ^ now) & MSR_CTS) d |= MSR_DCTS;
    if ((old ^ now) & MSR_DSR) d |= MSR_DDSR;
    if ((old & MSR_RI) && !(now & MSR_RI)) d |= MSR_TERI;
    if ((old ^ now) & MSR_DCD) d |= MSR_DDCD;
    u.msr = uint8_t(now | (old & MSR_DELTAS) | d);
}

size_t rx_capacity(const Uart& u) {
    return u.fifo_on ? 16 : 1;
}

void update_timeout(Uart& u, PcLine* line) {
    if (u.rx.empty() || !u.fifo_on) {
        u.rx_timeout = false;
        return;
    }
    if (line && line->paced()) {
        uint32_t bps = bps_of(u);
        int64_t char_us = bps ? int64_t(char_bits(u)) * 1000000 / bps : 0;
        u.rx_timeout = now_us() - u.last_rx_us >= 4 * char_us;
    } else {
        u.rx_timeout = u.line_drained;
    }
}

// The one place that decides what the UART reports in its IIR.
uint8_t pending_source(const Uart& u) {
    if ((u.ier & IER_LS) && (u.lsr_errors & LSR_ERRORS)) return IIR_LS;
    if (u.ier & IER_RDA) {
        if (!u.rx.empty() && (!u.fifo_on || u.rx.size() >= u.trigger)) return IIR_RDA;
        if (u.rx_timeout) return IIR_TIMEOUT;
    }
    if ((u.ier & IER_THRE) && u.thre_pending) return IIR_THRE;
    if ((u.ier & IER_MS) && (u.msr & MSR_DELTAS)) return IIR_MS;
    return IIR_NONE;
}

// Called after every register access and service, so it only touches the
// controller when a request line really changes.
int g_irq_levels = -1;  // bit per IRQ, as last given to the controller

void update_irq() {
    int used = 0, up = 0;
    for (int i = 0; i < 4; ++i) {
        const Uart& u = g_uart[i];
        int bit = 1 << (pc_config().com_irq[i] & 15);
        used |= bit;
        // OUT2 connects the UART's interrupt output to the bus.
        if ((u.mcr & MCR_OUT2) && u.ier && pending_source(u) != IIR_NONE) up |= bit;
    }
    if (up == g_irq_levels) return;
    for (int irq = 0; irq < 16; ++irq)
        if (used & (1 << irq)) pc_irq_level(irq, up & (1 << irq));
    g_irq_levels = up;
}

void transmit(Uart& u, PcLine* line) {
    if (!line) {
        u.tx.clear();
        return;
    }
    bool sent = false;
    while (!u.tx.empty() && line->can_write()) {
        uint8_t buffer[16];
        size_t n = 0;
        while (!u.tx.empty() && n < sizeof buffer) buffer[n++] = u.tx.pop();
        line->write(buffer, n);
        sent = true;
    }
    if (sent) {
        if (u.unflushed_since_us < 0) u.unflushed_since_us = now_us();
        if (u.tx.empty()) u.thre_pending = true;
    }
}

void receive(Uart& u, PcLine* line) {
    if (!line) return;
    size_t room = rx_capacity(u) - u.rx.size();
    if (room == 0) return;
    uint8_t buffer[16];
    size_t n = line->read(buffer, room);
    u.line_drained = n < room;
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) u.rx.push(buffer[i]);
    u.last_rx_us = now_us();
    u.rx_timeout = false;
    pc_note_activity();
}

void service(int i, int64_t* now) {
    Uart& u = g_uart[i];
    PcLine* line = line_of(i);
    if (!line && !u.opened) return;  // nothing there, nothing changes
    sync_line(u, line);
    update_modem_status(u, line);
    transmit(u, line);
    receive(u, line);
    update_timeout(u, line);
    if (line && u.unflushed_since_us >= 0) {
        if (*now < 0) *now = now_us();  // read once per service, and only when needed
        if (*now - u.unflushed_since_us < kFlushAfterUs) return;
        line->flush();
        u.unflushed_since_us = -1;
    }
}

void mark_opened(int i) {
    Uart& u = g_uart[i];
    if (u.opened) return;
    u.opened = true;
    if (PcHost* h = pc_host()) h->port_opened(i);
}

// A host may attach a line only now; the UART then sees it at once.
PcLine* mark_used(int i) {
    Uart& u = g_uart[i];
    if (u.opened && !u.used) {
        u.used = true;
        if (PcHost* h = pc_host()) h->port_used(i);
        PcLine* line = line_of(i);
        sync_line(u, line);
        update_modem_status(u, line);
    }
    return line_of(i);
}

int uart_of(uint16_t port, int* offset) {
    for (int i = 0; i < 4; ++i) {
        if (port >= kBases[i] && port < kBases[i] + 8) {
            *offset = port - kBases[i];
            return i;
        }
    }
    return -1;
}

uint8_t read_register(int i, int offset) {
    Uart& u = g_uart[i];
    PcLine* line = line_of(i);
    switch (offset) {
        case kRbrThr: {
            if (u.lcr & LCR_DLAB) return u.dll;
            if (u.rx.empty()) return 0;
            uint8_t b = u.rx.pop();
            u.last_rx_us = now_us();
            update_timeout(u, line);
            pc_note_activity();
            return b;
        }
        case kIer:
            return (u.lcr & LCR_DLAB) ? u.dlm : u.ier;
        case kIirFcr: {
            uint8_t src = pending_source(u);
            if (src == IIR_THRE) u.thre_pending = false;  // seeing it clears it
            return uint8_t(src | (u.fifo_on ? IIR_FIFO : 0));
        }
        case kLcr:
            return u.lcr;
        case kMcr:
            return u.mcr;
        case kLsr: {
            uint8_t v = uint8_t(u.lsr_errors | (u.rx.empty() ? 0 : LSR_DR) |
                                (u.tx.empty() ? LSR_THRE | LSR_TEMT : 0));
            u.lsr_errors = 0;
            if (!(v & (LSR_DR | LSR_THRE))) pc_note_empty_poll();
            return v;
        }
        case kMsr: {
            mark_used(i);
            uint8_t v = u.msr;
            u.msr &= uint8_t(~MSR_DELTAS);
            if (!(v & MSR_DELTAS)) pc_note_empty_poll();
            return v;
        }
        case kScr:
            return u.scr;
    }
    return 0xFF;
}

void write_register(int i, int offset, uint8_t value) {
    Uart& u = g_uart[i];
    PcLine* line = line_of(i);
    switch (offset) {
        case kRbrThr:
            if (u.lcr & LCR_DLAB) {
                u.dll = value;
                break;
            }
            line = mark_used(i);
            u.thre_pending = false;
            u.tx.push(value);  // into a full FIFO the byte is lost, as on the chip
            transmit(u, line);
            pc_note_activity();
            break;
        case kIer:
            if (u.lcr & LCR_DLAB) {
                u.dlm = value;
                break;
            }
            // Enabling the THR-empty interrupt with the THR empty raises it.
            if ((value & IER_THRE) && !(u.ier & IER_THRE) && u.tx.empty()) u.thre_pending = true;
            u.ier = value & 0x0F;
            if (u.ier) mark_opened(i);
            break;
        case kIirFcr: {
            bool on = value & FCR_ENABLE;
            if (on != u.fifo_on || (value & FCR_RX_RESET)) u.rx.clear();
            if (on != u.fifo_on || (value & FCR_TX_RESET)) u.tx.clear();
            u.fifo_on = on;
            static const size_t triggers[4] = {1, 4, 8, 14};
            u.trigger = on ? triggers[value >> 6] : 1;
            break;
        }
        case kLcr:
            u.lcr = value;
            break;
        case kMcr:
            u.mcr = value & 0x1F;
            if (u.mcr & (MCR_DTR | MCR_OUT2)) mark_opened(i);
            break;
        case kScr:
            u.scr = value;
            break;
        default:
            break;  // LSR and MSR are read-only
    }
    sync_line(u, line);
    update_timeout(u, line);
}

}  // namespace

void pc_uart_power_on() {
    g_irq_levels = -1;
    for (int i = 0; i < 4; ++i) {
        g_uart[i] = Uart{};
        g_uart[i].base = kBases[i];
        update_modem_status(g_uart[i], line_of(i));
        g_uart[i].msr &= uint8_t(~MSR_DELTAS);
    }
    update_irq();
}

void pc_uart_service() {
    int64_t now = -1;
    for (int i = 0; i < 4; ++i) service(i, &now);
    update_irq();
}

void pc_uart_restore_lines() {
    for (int i = 0; i < 4; ++i) {
        PcLine* line = line_of(i);
        if (!line) continue;
        transmit(g_uart[i], line);
        line->flush();
        line->restore();
    }
}

bool pc_uart_port_in(uint16_t port, uint8_t* value) {
    int offset;
    int i = uart_of(port, &offset);
    if (i < 0) return false;
    *value = read_register(i, offset);
    update_irq();
    return true;
}

bool pc_uart_port_out(uint16_t port, uint8_t value) {
    int offset;
    int i = uart_of(port, &offset);
    if (i < 0) return false;
    write_register(i, offset, value);
    update_irq();
    return true;
}
