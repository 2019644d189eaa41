// The UART driver through the simulated PC: port table, interrupt set-up and
// removal, speed and format, the receive ring, and flow-controlled sending.
#include <algorithm>
#include <string>
#include <vector>

#include "app/page.h"
#include "platform/base/uart_regs.h"
#include "platform/machine/machine_testing.h"
#include "support/com_fixture.h"

namespace {

using CommUart = SimComTest;

// One row per port and interrupt line. An irq of 0 leaves the port on its usual line, so COM1 and
// COM3 expect 4 and COM2 and COM4 expect 3. Lines below 8 use vector 8 + irq and mask port 0x21;
// higher ones use 0x70 + irq - 8 and 0xA1. For irq 10 that gives vector 0x72 and mask bit 1 << 2 =
// 0x04.
struct PortCase {
    int port, irq, com_irq;  // ComSession.irq, the UART's wired line
    uint16_t base;
    uint8_t vector;
    uint16_t mask_port;
    uint8_t mask_bit;
};

TEST_F(CommUart, PortTableNonstandardIrqsMasksVectorsAndEndOfInterrupt) {
    const PortCase cases[] = {
        {1, 0, 4, 0x3F8, 0x0C, 0x21, 0x10},   {2, 0, 3, 0x2F8, 0x0B, 0x21, 0x08},
        {3, 0, 4, 0x3E8, 0x0C, 0x21, 0x10},   {4, 0, 3, 0x2E8, 0x0B, 0x21, 0x08},
        {2, 5, 5, 0x2F8, 0x0D, 0x21, 0x20},   {1, 10, 10, 0x3F8, 0x72, 0xA1, 0x04},
        {4, 15, 15, 0x2E8, 0x77, 0xA1, 0x80},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "COM" << c.port << " irq " << c.irq);
        // Rows share ports and vectors (COM1 and COM3 both use 0x0C), so each starts from a fresh
        // machine and reset module state.
        pc_power_on(&host);
        page_reset_modules();
        ComSession.baud_rate = 2400;
        ComSession.irq = int16_t(c.irq);
        pc_config().com_irq[c.port - 1] = c.com_irq;
        if (c.mask_port == 0xA1) pc_outp(0x21, pc_inp(0x21) & ~0x04);  // cascade open
        // The mask as it should look while the port is open: its own bit clear, the rest
        // untouched. OR-ing the bit back in gives the value expected after com_close.
        uint8_t other_bits = pc_inp(c.mask_port) & ~c.mask_bit;
        PcIsr before = pc_getvect(c.vector);

        open_port(c.port, 2400);
        EXPECT_EQ(ComPort.base, c.base);
        EXPECT_EQ(ComPort.vector, c.vector);
        EXPECT_EQ(ComPort.irq_mask, c.mask_bit);
        EXPECT_EQ(ComPort.pic_base, c.mask_port - 1);
        EXPECT_EQ(pc_getvect(c.vector), &com_isr);
        EXPECT_EQ(pc_inp(c.mask_port), other_bits) << "only the port's bit cleared";
        EXPECT_EQ(pc_inp(c.base + UART_MCR) & 0x0B, 0x0B) << "DTR, RTS, OUT2";
        EXPECT_EQ(pc_inp(c.base + UART_IER), 0x01) << "received data only";
        EXPECT_EQ(pc_inp(c.base + UART_IIR) & 0xC0, 0xC0) << "FIFO on";

        // The trace has to cover the port read below, because the handler runs during it and its
        // end-of-interrupt writes are what gets checked.
        std::vector<PcPortAccess> trace;
        pc_trace_ports(&trace);
        caller(c.port).send("hi");
        // The value read is of no interest. Touching a port lets the simulated machine run on and
        // deliver the caller's waiting bytes.
        pc_inp(c.base + UART_SCR);
        pc_trace_ports(nullptr);
        EXPECT_EQ(com_receive(), 'h');
        EXPECT_EQ(com_receive(), 'i');
        std::vector<uint16_t> eoi;
        for (const PcPortAccess& a : trace)
            if (a.write && (a.port == 0x20 || a.port == 0xA0) && a.value == 0x20)
                eoi.push_back(a.port);
        // A line on the second controller needs 0x20 written to both controllers. One set of
        // writes is expected for two bytes, so "hi" has to be served by a single interrupt.
        std::vector<uint16_t> want =
            c.mask_port == 0xA1 ? std::vector<uint16_t>{0xA0, 0x20} : std::vector<uint16_t>{0x20};
        EXPECT_EQ(eoi, want) << "end of interrupt, slave first";

        com_close();
        EXPECT_EQ(pc_getvect(c.vector), before) << "old handler back";
        EXPECT_EQ(pc_inp(c.mask_port), other_bits | c.mask_bit) << "masked again";
        EXPECT_EQ(pc_inp(c.base + UART_IER), 0x00);
        EXPECT_EQ(pc_inp(c.base + UART_MCR) & 0x0B, 0x01)
            << "OUT2 and RTS dropped, DTR left raised";
        EXPECT_EQ(pc_inp(c.base + UART_IIR) & 0xC0, 0x00) << "FIFO off";
        EXPECT_TRUE(caller(c.port).dtr);
    }
}

TEST_F(CommUart, OpenWritesTheRegistersInTheirOrderAndIgnoresBadPorts) {
    std::vector<PcPortAccess> trace;
    pc_trace_ports(&trace);
    // 0 and 5 are the nearest values outside the valid range. The configure call that follows must
    // not touch the hardware either, since no port is open.
    com_open(0);
    com_open(5);
    com_configure(2400, 8, 0, 1);
    EXPECT_TRUE(trace.empty()) << "ports outside 1-4 leave the port closed";
    com_open(2);
    com_open(2);  // already open: nothing more
    pc_trace_ports(nullptr);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const PcPortAccess& a : trace)
        if (a.write) writes.emplace_back(a.port, a.value);
    // Modem control, interrupt enable, controller mask, then FIFO control for COM2 at 0x2F8. In
    // 0xB0 bit 3 is clear, which lets IRQ 3 through; 0xC1 turns the FIFO on with a 14-byte receive
    // trigger. Comparing the whole list also proves that the second open wrote nothing.
    std::vector<std::pair<uint16_t, uint8_t>> want = {
        {0x2FC, 0x0B}, {0x2F9, 0x01}, {0x21, 0xB0}, {0x2FA, 0xC1}};
    EXPECT_EQ(writes, want);
    EXPECT_TRUE(ComPort.open);
}

TEST_F(CommUart, SpeedsGiveDivisorsAndLineFormatsGiveControlValues) {
    open_port(1);
    // The divisor is 115200 / speed, rounded down and never below 1: 300 gives 384 = 0x180, split
    // into 0x80 and 0x01, and 33600 gives 3.
    struct {
        int32_t speed;
        uint8_t dll, dlm;
    } speeds[] = {{2400, 0x30, 0x00}, {115200, 1, 0},    {19200, 6, 0},  {33600, 3, 0},
                  {14400, 8, 0},      {300, 0x80, 0x01}, {230400, 1, 0}, {921600, 1, 0}};
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.speed);
        com_set_speed(s.speed);
        uint8_t lcr = pc_inp(0x3FB);
        EXPECT_EQ(lcr, 0x03) << "line control put back, DLAB clear";
        // With the top bit of line control set, the first two registers show the divisor instead
        // of data and interrupt enable. It must be cleared again before the next row, which
        // expects to read 0x03.
        pc_outp(0x3FB, lcr | 0x80);
        EXPECT_EQ(pc_inp(0x3F8), s.dll);
        EXPECT_EQ(pc_inp(0x3F9), s.dlm);
        pc_outp(0x3FB, lcr);
    }
    EXPECT_EQ(caller().bps, 115200u) << "above 115200 the UART runs at its fastest";
    com_set_speed(0);
    EXPECT_EQ(caller().bps, 115200u) << "speed 0 changes nothing";

    // Data bits, parity (0 none, 1 even, 2 odd) and stop bits. 7, 1, 1 gives 0x02 | 0x18 = 0x1A.
    // The last three rows are invalid and expect the 0x09 left by the row before them, so the
    // order of the rows matters.
    struct {
        int d, p, t;
        uint8_t lcr;
    } formats[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 2, 0x04},
                   {6, 2, 1, 0x09}, {9, 0, 1, 0x09}, {8, 3, 1, 0x09}, {8, 0, 0, 0x09}};
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message() << f.d << f.p << f.t);
        com_set_line(f.d, f.p, f.t);
        EXPECT_EQ(pc_inp(0x3FB), f.lcr) << "out-of-range values change nothing";
    }
}

TEST_F(CommUart, ConfigureUsesTheLockedSpeedOnlyThroughItsCaller) {
    com_configure(2400, 8, 0, 1);
    EXPECT_EQ(caller().bps, 0u) << "nothing while closed";
    open_port(1, 19200);
    EXPECT_EQ(caller().bps, 19200u);
    EXPECT_EQ(caller().lcr, 0x03);
}

TEST_F(CommUart, XonAndXoffNeverReachTheRing) {
    open_port(1);
    // The literal is split because a hex escape takes in all hex digits that follow: "\x13b" would
    // be one character, not XOFF and a 'b'.
    caller().send(
        "a\x13"
        "b\x11"
        "c");
    pc_inp(0x3FF);
    std::string got;
    // com_receive returns -1 once the ring is empty, which ends the loop.
    for (int b; (b = com_receive()) != -1;) got += char(b);
    EXPECT_EQ(got, "abc");
    EXPECT_FALSE(ComPort.xoff_held);
    EXPECT_EQ(com_receive(), -1);
    EXPECT_EQ(com_rx_waiting(), 0);
}

TEST_F(CommUart, XoffHoldsOutputUntilAnyOtherByteOrCarrierLoss) {
    open_port(1);
    caller().send("\x13");
    // Times are microseconds on the simulated clock, so the XON arrives at 5.0 seconds while
    // com_send is still waiting.
    caller().send_at(5'000'000, "\x11");
    com_send('A');
    EXPECT_EQ(caller().sent, "A");
    EXPECT_GE(seconds(), 5.0) << "held until XON";
    EXPECT_LT(seconds(), 5.1);

    caller().send("\x13");
    // 300 seconds is well past the budget of about 119 that applies to CTS and the transmitter, so
    // an XOFF hold must not be charged to it.
    caller().send_at(host.clock_us + 300'000'000, "x");  // five minutes: no time limit
    com_send('B');
    EXPECT_EQ(caller().sent, "AB");
    EXPECT_EQ(com_receive(), 'x') << "the releasing byte is kept";

    caller().send("\x13");
    pc_inp(0x3FF);
    int64_t t = host.clock_us;
    // Drops the carrier two simulated seconds into the wait. No XON or other byte is coming, so
    // nothing else can release 'C'.
    host.on_wait = [&] {
        if (host.clock_us - t > 2'000'000) caller().dcd_line = false;
    };
    com_send('C');
    EXPECT_EQ(caller().sent, "ABC") << "carrier loss ends the hold";
    // Carrier loss lets the byte past the hold but does not clear the flag.
    EXPECT_TRUE(ComPort.xoff_held);
}

TEST_F(CommUart, ABlockGoesOutAFifoLoadAtATimeEachAfterTheSameChecks) {
    open_port(1);
    std::string text(40, '.');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('A' + i % 26);
    // With the FIFO on, 40 bytes go out as 16 + 16 + 8; with it off, as 40 loads of one byte.
    struct {
        int fifo;
        std::vector<size_t> loads;
    } cases[] = {{14, {16, 16, 8}}, {0, std::vector<size_t>(40, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        com_set_fifo(c.fifo);
        caller().sent.clear();
        std::vector<PcPortAccess> trace;
        pc_trace_ports(&trace);
        com_send_block(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        pc_trace_ports(nullptr);
        EXPECT_EQ(caller().sent, text);
        // Each load follows its own look at CTS and the transmitter.
        std::vector<size_t> loads;
        // A read of line status (0x3FD) marks a check, and the first data write (0x3F8) after it
        // starts a new load. Further writes without a check count towards the same load.
        bool checked = false;
        for (const PcPortAccess& a : trace) {
            if (!a.write && a.port == 0x3FD) checked = true;
            if (a.write && a.port == 0x3F8) {
                if (checked) loads.push_back(0);
                checked = false;
                ++loads.back();
            }
        }
        EXPECT_EQ(loads, c.loads);
    }

    // The caller's XOFF holds the next load until XON.
    com_set_fifo(14);
    caller().sent.clear();
    caller().send("\x13");
    caller().send_at(host.clock_us + 5'000'000, "\x11");
    double start = seconds();
    com_send_block(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(caller().sent, text);
    EXPECT_GE(seconds() - start, 5.0) << "held until XON";
}

TEST_F(CommUart, RingHoldsAtMost1023UnreadBytesAndDropsTheRest) {
    open_port(1);
    std::string flood;
    for (int i = 0; i < 1100; ++i) flood += char('A' + i % 26);
    // Nothing is taken from the ring while the flood comes in, so the 77 newest of the 1100 bytes
    // find no room and the oldest 1023 survive.
    caller().send(flood);
    while (caller().pending_input()) pc_inp(0x3FF);
    std::string got;
    for (int b; (b = com_receive()) != -1;) got += char(b);
    EXPECT_EQ(got, flood.substr(0, 1023));
    caller().send("after");
    pc_inp(0x3FF);
    got.clear();
    for (int b; (b = com_receive()) != -1;) got += char(b);
    EXPECT_EQ(got, "after") << "the ring works on after an overflow";
}

TEST_F(CommUart, CtsAndTransmitterWaitsShareOneBudgetOf2160Ticks) {
    open_port(1);
    // 2160 BIOS ticks turned into seconds, at about 18.2 ticks a second roughly 118.6.
    const double budget_s = 2160 * 86400.0 / PC_BIOS_TICKS_PER_DAY;

    caller().cts_line = false;
    double start = seconds();
    com_send('x');
    EXPECT_EQ(caller().sent, "") << "dropped after the timeout";
    EXPECT_NEAR(seconds() - start, budget_s, 0.2);

    // CTS comes after 60 s, the transmitter stays busy: the rest of the
    // same budget, not a fresh one, is left for it.
    caller().writable = false;
    pc_outp(0x3F8, 'h');  // stuck in the transmitter
    start = seconds();
    // CTS rises after 60 seconds, leaving about 58.6 for the transmitter. A fresh budget would end
    // the wait near 178.6 seconds and fail the check below.
    host.on_wait = [&] {
        if (seconds() - start >= 60) caller().cts_line = true;
    };
    com_send('y');
    EXPECT_TRUE(caller().cts_line);
    EXPECT_NEAR(seconds() - start, budget_s, 0.2);
    EXPECT_EQ(caller().sent, "");

    host.on_wait = nullptr;
    caller().writable = true;
    com_send('z');
    // The 'h' put straight into the transmitter goes out first. 'x' and 'y' were dropped at their
    // timeouts and must not turn up late.
    EXPECT_EQ(caller().sent, "hz") << "a free line sends at once";
}

TEST_F(CommUart, SendRaisesModemLinesAndSendsNothingOnAClosedPort) {
    com_send('a');
    EXPECT_EQ(caller().sent, "");
    EXPECT_EQ(com_receive(), -1);
    open_port(1);
    // Clears DTR, RTS and OUT2, so the 0x0B read back afterwards can only come from com_send
    // raising them again.
    pc_outp(0x3FC, 0x00);
    com_send('b');
    EXPECT_EQ(pc_inp(0x3FC) & 0x0B, 0x0B);
    EXPECT_EQ(caller().sent, "b");
}

}  // namespace
