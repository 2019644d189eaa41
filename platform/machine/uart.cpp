// The 8250/16550 model. It keeps the register model apart from the host
// line: each UART reads and writes its registers, and a single place
// (pending_source) turns what is pending into the IIR value and the
// interrupt request, which OUT2 gates. The far side is whatever PcLine the
// bus has behind the port.
//
// A COM port with no line behind it behaves like a UART wired to an idle
// modem with no call: CTS and DSR are up, carrier (DCD) is down, nothing is
// received and transmitted bytes go nowhere. A door that opens such a port
// sees no carrier and ends at its first carrier test, without waiting for
// CTS before every byte it sends on the way.
#include "platform/machine/uart.h"

#include "platform/base/uart_regs.h"

namespace {

constexpr int64_t kFlushAfterUs = 20000;  // output waiting this long goes out

}  // namespace

Uart::Uart(int index, uint16_t base, UartBus* bus) : index_(index), base_(base), bus_(bus) {
    update_modem_status(bus_->line(index_));
    msr_ &= uint8_t(~MSR_DELTAS);
}

uint32_t Uart::bps() const {
    uint16_t d = divisor();
    return d ? UART_BASE_BPS / d : 0;
}

// Bits on the wire for one character: start, data, parity, stop.
int Uart::char_bits() const {
    return 1 + 5 + (lcr_ & LCR_WORD_MASK) + ((lcr_ & LCR_PARITY) ? 1 : 0) +
           ((lcr_ & LCR_STOP2) ? 2 : 1);
}

// The line's view of modem control and format follows the registers.
void Uart::sync_line(PcLine* line) {
    if (!line) return;
    if (line != seen_line_) {
        seen_line_ = line;
        control_sent_ = false;
        sent_lcr_ = 0xFF;
    }
    bool dtr = mcr_ & MCR_DTR, rts = mcr_ & MCR_RTS;
    if (!control_sent_ || dtr != sent_dtr_ || rts != sent_rts_) {
        // A line is told only once the program has used the port, so that a
        // powered-on UART with DTR low does not hang up a line it never had.
        if (opened_ || control_sent_) {
            line->set_control(dtr, rts);
            control_sent_ = true;
            sent_dtr_ = dtr;
            sent_rts_ = rts;
        }
    }
    uint8_t fmt = lcr_ & uint8_t(~LCR_DLAB);
    if (!(lcr_ & LCR_DLAB) && opened_ && (bps() != sent_bps_ || fmt != sent_lcr_)) {
        sent_bps_ = bps();
        sent_lcr_ = fmt;
        if (sent_bps_) line->set_format(sent_bps_, fmt);
    }
}

void Uart::update_modem_status(PcLine* line) {
    uint8_t now;
    if (line) {
        now = uint8_t((line->cts() ? MSR_CTS : 0) | (line->dsr() ? MSR_DSR : 0) |
                      (line->ri() ? MSR_RI : 0) | (line->dcd() ? MSR_DCD : 0));
    } else {
        now = MSR_CTS | MSR_DSR;  // an idle modem: ready, no call
    }
    uint8_t old = msr_;
    uint8_t d = 0;
    if ((old ^ now) & MSR_CTS) d |= MSR_DCTS;
    if ((old ^ now) & MSR_DSR) d |= MSR_DDSR;
    if ((old & MSR_RI) && !(now & MSR_RI)) d |= MSR_TERI;
    if ((old ^ now) & MSR_DCD) d |= MSR_DDCD;
    msr_ = uint8_t(now | (old & MSR_DELTAS) | d);
}

void Uart::update_timeout(PcLine* line) {
    if (rx_.empty() || !fifo_on_) {
        rx_timeout_ = false;
        return;
    }
    if (line && line->paced()) {
        uint32_t rate = bps();
        int64_t char_us = rate ? int64_t(char_bits()) * 1000000 / rate : 0;
        rx_timeout_ = bus_->now_us() - last_rx_us_ >= 4 * char_us;
    } else {
        rx_timeout_ = line_drained_;
    }
}

void Uart::transmit(PcLine* line) {
    if (!line) {
        tx_.clear();
        return;
    }
    bool sent = false;
    while (!tx_.empty() && line->can_write()) {
        uint8_t buffer[16];
        size_t n = 0;
        while (!tx_.empty() && n < sizeof buffer) buffer[n++] = tx_.pop();
        line->write(buffer, n);
        sent = true;
    }
    if (sent) note_sent();
}

// Bytes went to the line: they are flushed in time, and an empty FIFO is
// the THR-empty interrupt's cause.
void Uart::note_sent() {
    if (unflushed_since_us_ < 0) unflushed_since_us_ = bus_->now_us();
    if (tx_.empty()) thre_pending_ = true;
}

void Uart::receive(PcLine* line) {
    if (!line) return;
    size_t room = (fifo_on_ ? 16 : 1) - rx_.size();
    if (room == 0) return;
    uint8_t buffer[16];
    size_t n = line->read(buffer, room);
    line_drained_ = n < room;
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) rx_.push(buffer[i]);
    last_rx_us_ = bus_->now_us();
    rx_timeout_ = false;
    bus_->activity();
}

void Uart::service(int64_t* now) {
    PcLine* line = bus_->line(index_);
    if (!line && !opened_) return;  // nothing there, nothing changes
    sync_line(line);
    update_modem_status(line);
    transmit(line);
    receive(line);
    update_timeout(line);
    if (line && unflushed_since_us_ >= 0) {
        if (*now < 0) *now = bus_->now_us();  // read once per service, and only when needed
        if (*now - unflushed_since_us_ < kFlushAfterUs) return;
        line->flush();
        unflushed_since_us_ = -1;
    }
}

void Uart::mark_opened() {
    if (opened_) return;
    opened_ = true;
    bus_->port_opened(index_);
}

// A host may attach a line only now; the UART then sees it at once.
void Uart::first_use() {
    used_ = true;
    bus_->port_used(index_);
    PcLine* line = bus_->line(index_);
    sync_line(line);
    update_modem_status(line);
}

uint8_t Uart::read_other(uint16_t offset) {
    switch (offset) {
        case UART_RBR: {
            if (lcr_ & LCR_DLAB) return dll_;
            if (rx_.empty()) return 0;
            uint8_t b = rx_.pop();
            last_rx_us_ = bus_->now_us();
            update_timeout(bus_->line(index_));
            bus_->activity();
            return b;
        }
        case UART_IER:
            return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
        case UART_IIR: {
            uint8_t src = pending_source();
            if (src == IIR_THRE) thre_pending_ = false;  // seeing it clears it
            return uint8_t(src | (fifo_on_ ? IIR_FIFO : 0));
        }
        case UART_LCR:
            return lcr_;
        case UART_MCR:
            return mcr_;
        case UART_LSR:
            return read_lsr();
        case UART_MSR:
            return read_msr();
        case UART_SCR:
            return scr_;
    }
    return 0xFF;
}

void Uart::write(uint16_t offset, uint8_t value) {
    PcLine* line = bus_->line(index_);
    switch (offset) {
        case UART_THR:
            if (lcr_ & LCR_DLAB) {
                dll_ = value;
                break;
            }
            line = mark_used();
            thre_pending_ = false;
            tx_.push(value);  // into a full FIFO the byte is lost, as on the chip
            transmit(line);
            bus_->activity();
            return;  // a byte sent changes neither the line's settings nor the receiver
        case UART_IER:
            if (lcr_ & LCR_DLAB) {
                dlm_ = value;
                break;
            }
            // Enabling the THR-empty interrupt with the THR empty raises it.
            if ((value & IER_THRE) && !(ier_ & IER_THRE) && tx_.empty()) thre_pending_ = true;
            ier_ = value & 0x0F;
            if (ier_) mark_opened();
            break;
        case UART_FCR: {
            bool on = value & FCR_ENABLE;
            if (on != fifo_on_ || (value & FCR_RX_RESET)) rx_.clear();
            if (on != fifo_on_ || (value & FCR_TX_RESET)) tx_.clear();
            fifo_on_ = on;
            static const size_t triggers[4] = {1, 4, 8, 14};
            trigger_ = on ? triggers[value >> 6] : 1;
            break;
        }
        case UART_LCR:
            lcr_ = value;
            break;
        case UART_MCR:
            // A driver sets the same lines before every byte; the line
            // already has them.
            if ((value & 0x1F) == mcr_ && opened_) return;
            mcr_ = value & 0x1F;
            if (mcr_ & (MCR_DTR | MCR_OUT2)) mark_opened();
            break;
        case UART_SCR:
            scr_ = value;
            break;
        default:
            break;  // LSR and MSR are read-only
    }
    sync_line(line);
    update_timeout(line);
}

void Uart::write_block(uint16_t offset, const uint8_t* data, size_t count) {
    if (offset != UART_THR || (lcr_ & LCR_DLAB)) {
        for (size_t i = 0; i < count; ++i) write(offset, data[i]);
        return;
    }
    last_load_whole_ = false;
    if (count == 0) return;
    PcLine* line = mark_used();
    thre_pending_ = false;
    if (tx_.empty() && count <= tx_.capacity && line && line->can_write()) {
        // Nothing waits in the FIFO and the line takes it: the load goes on
        // whole, as the FIFO would pass it.
        line->write(data, count);
        note_sent();
        bus_->activity();
        last_load_whole_ = true;
        return;
    }
    // Byte by byte, each write would push and then send what the line takes;
    // a FIFO the line does not empty fills, and the rest is lost as on the chip.
    while (count > 0 && !tx_.full()) {
        size_t n = count < tx_.room() ? count : tx_.room();
        for (size_t i = 0; i < n; ++i) tx_.push(data[i]);
        data += n;
        count -= n;
        transmit(line);
    }
    bus_->activity();
}

void Uart::send_loads(const uint8_t* data, size_t count) {
    PcLine* line = mark_used();
    thre_pending_ = false;
    if (line) line->write(data, count);
    note_sent();
    bus_->activity();
}

void Uart::flush_line() {
    PcLine* line = bus_->line(index_);
    if (!line) return;
    transmit(line);
    line->flush();
    unflushed_since_us_ = -1;
}

void Uart::restore_line() {
    PcLine* line = bus_->line(index_);
    if (!line) return;
    transmit(line);
    line->flush();
    line->restore();
}
