// One 8250/16550 UART: its registers, its 16-byte FIFOs and what it has
// pending, with the host line on its far side reached through the bus. The
// model knows nothing of the machine around it, so it can be built and
// tested alone with a fake bus and a fake line.
#pragma once

#include <cstdint>

#include "platform/base/uart_regs.h"
#include "platform/host/host.h"
#include "platform/machine/fifo.h"

// What a UART needs from the machine it sits in.
class UartBus {
public:
    virtual ~UartBus() = default;
    virtual int64_t now_us() = 0;
    // The line behind the port now, or null.
    virtual PcLine* line(int index) = 0;
    // The program has opened the port (raised DTR or OUT2, or enabled an
    // interrupt), and later first used it (sent a byte or read the modem
    // status): a host may attach a default line then.
    virtual void port_opened(int index) = 0;
    virtual void port_used(int index) = 0;
    // A byte went in or out; a status read found nothing new.
    virtual void activity() = 0;
    virtual void empty_poll() = 0;
};

class Uart {
public:
    // COM index (0-3) and the port it decodes from base to base + 7.
    Uart(int index, uint16_t base, UartBus* bus);

    bool decodes(uint16_t port) const { return unsigned(port - base_) < 8; }
    uint8_t read(uint16_t offset) {
        // A driver's status reads are most of all reads: they take the short way.
        if (offset == UART_LSR) return read_lsr();
        if (offset == UART_MSR) return read_msr();
        return read_other(offset);
    }
    // The read of this register that gave this value left every state that
    // an interrupt depends on as it was. A status read clears only what it
    // reports: errors, or the modem status's changes.
    static bool read_is_quiet(uint16_t offset, uint8_t value) {
        switch (offset) {
            case UART_LSR:
                return !(value & LSR_ERRORS);
            case UART_MSR:
                return !(value & MSR_DELTAS);
            case UART_IER:
            case UART_LCR:
            case UART_MCR:
            case UART_SCR:
                return true;
        }
        return false;
    }
    void write(uint16_t offset, uint8_t value);
    // The same bytes written in turn; into the transmit register they go
    // as one load of the FIFO.
    void write_block(uint16_t offset, const uint8_t* data, size_t count);
    // After a load that went to the line whole: nothing waits in either
    // FIFO, no status has news and no interrupt can follow from more loads,
    // so that the status reads before the next load give THRE and the
    // modem status as they are now (see Machine's send lane).
    bool sends_steadily() const {
        return last_load_whole_ && tx_.empty() && rx_.empty() && !lsr_errors_ &&
               !(msr_ & MSR_DELTAS) && !(lcr_ & LCR_DLAB) && !(ier_ & IER_THRE) && !interrupt();
    }
    uint8_t modem_status() const { return msr_; }
    uint8_t modem_control() const { return mcr_; }
    // Loads that the driver wrote while it sent steadily, in order, as one
    // block: each went to the line whole, as the first did.
    void send_loads(const uint8_t* data, size_t count);
    // Moves bytes between the line and the FIFOs, follows the modem status
    // and flushes output that has waited long enough. *now caches the clock
    // (-1: not read yet) across the UARTs of one service.
    void service(int64_t* now);
    // True while the UART asks for an interrupt (OUT2 gates the output).
    bool interrupt() const { return (mcr_ & MCR_OUT2) && ier_ && pending_source() != IIR_NONE; }
    // Sends what is queued now (before a child program runs).
    void flush_line();
    // Sends what is queued and gives the line back (program end).
    void restore_line();

private:
    uint16_t divisor() const { return uint16_t(dlm_ << 8 | dll_); }
    uint32_t bps() const;
    uint8_t read_other(uint16_t offset);
    uint8_t read_lsr() {
        uint8_t v = uint8_t(lsr_errors_ | (rx_.empty() ? 0 : LSR_DR) |
                            (tx_.empty() ? LSR_THRE | LSR_TEMT : 0));
        lsr_errors_ = 0;
        if (!(v & (LSR_DR | LSR_THRE))) bus_->empty_poll();
        return v;
    }
    uint8_t read_msr() {
        if (opened_ && !used_) first_use();
        uint8_t v = msr_;
        msr_ &= uint8_t(~MSR_DELTAS);
        if (!(v & MSR_DELTAS)) bus_->empty_poll();
        return v;
    }
    int char_bits() const;
    // The one place that decides what the UART reports in its IIR.
    uint8_t pending_source() const {
        if ((ier_ & IER_LS) && (lsr_errors_ & LSR_ERRORS)) return IIR_LS;
        if (ier_ & IER_RDA) {
            if (!rx_.empty() && (!fifo_on_ || rx_.size() >= trigger_)) return IIR_RDA;
            if (rx_timeout_) return IIR_TIMEOUT;
        }
        if ((ier_ & IER_THRE) && thre_pending_) return IIR_THRE;
        if ((ier_ & IER_MS) && (msr_ & MSR_DELTAS)) return IIR_MS;
        return IIR_NONE;
    }
    void sync_line(PcLine* line);
    void update_modem_status(PcLine* line);
    void update_timeout(PcLine* line);
    void transmit(PcLine* line);
    void note_sent();
    void receive(PcLine* line);
    void mark_opened();
    PcLine* mark_used() {
        if (opened_ && !used_) first_use();
        return bus_->line(index_);
    }
    void first_use();

    int index_;
    uint16_t base_;
    UartBus* bus_;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_errors_ = 0, msr_ = 0, scr_ = 0;
    uint8_t dll_ = 0x0C, dlm_ = 0;  // 9600 bit/s after reset, as BIOSes leave it
    bool fifo_on_ = false;
    size_t trigger_ = 1;
    PcFifo<16> rx_, tx_;
    bool thre_pending_ = false;     // THR-empty interrupt waiting to be seen
    bool last_load_whole_ = false;  // the last block write went to the line at once
    bool rx_timeout_ = false;       // character timeout indication
    bool line_drained_ = true;      // the last read took everything the line had
    int64_t last_rx_us_ = 0;        // last byte into or out of the receive FIFO
    int64_t unflushed_since_us_ = -1;
    bool opened_ = false;  // the program has raised its lines or enables
    bool used_ = false;    // ... and has since sent or read modem status
    PcLine* seen_line_ = nullptr;
    bool control_sent_ = false;
    bool sent_dtr_ = false, sent_rts_ = false;
    uint32_t sent_bps_ = 0;
    uint8_t sent_lcr_ = 0xFF;
};
