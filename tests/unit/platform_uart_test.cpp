// The 8250/16550 model on its own, register by register, with a simulated
// caller behind COM1.
#include "platform/base/uart_regs.h"
#include "support/sim_fixture.h"

namespace {

constexpr uint16_t COM1 = UART_COM_BASE[0];

// An interrupt handler takes no arguments, so the count is a global, and SetUp sets it back to 0
// for each test.
int g_isr_calls = 0;
void counting_isr() {
    ++g_isr_calls;
    // Drain like a driver would, then acknowledge.
    while (pc_inp(COM1 + UART_LSR) & 0x01) pc_inp(COM1);
    // End of interrupt to the 8259. Without it the controller holds back further requests of this
    // level, and a second byte would not reach the handler.
    pc_outp(0x20, 0x20);
}

class PlatformUart : public SimPcTest {
protected:
    // The base class sets up the simulated machine first, then the caller's line is attached to
    // the first port. The host keeps a plain pointer to a member of this fixture.
    void SetUp() override {
        SimPcTest::SetUp();
        host.lines[0] = &line;
        g_isr_calls = 0;
    }
    // 2400 bit/s, 8N1.
    void program_2400() {
        // Bit 7 of LCR opens the divisor latch at offsets 0 and 1. The divisor is 115200 / 2400 =
        // 48, and the final 0x03 closes the latch and sets 8N1 in one write.
        pc_outp(COM1 + UART_LCR, 0x80);
        pc_outp(COM1 + UART_DLL, 48);
        pc_outp(COM1 + UART_DLM, 0);
        pc_outp(COM1 + UART_LCR, 0x03);
    }
    SimLine line{&host};
};

TEST_F(PlatformUart, DivisorLatchSharesOffsetsZeroAndOneAndFormatReachesTheLine) {
    pc_outp(COM1 + UART_MCR, 0x0B);  // the program uses the port
    program_2400();
    EXPECT_EQ(line.bps, 2400u);
    EXPECT_EQ(line.lcr, 0x03);
    pc_outp(COM1 + UART_IER, 0x05);  // IER, not the latch
    EXPECT_EQ(pc_inp(COM1 + UART_IER), 0x05);
    // Opens the latch again with the format unchanged. DLM shares its offset with IER, so reading
    // 0 here shows that the 0x05 went to IER alone.
    pc_outp(COM1 + UART_LCR, 0x83);
    EXPECT_EQ(pc_inp(COM1 + UART_DLL), 48);
    EXPECT_EQ(pc_inp(COM1 + UART_DLM), 0);
    pc_outp(COM1 + UART_LCR, 0x1A);  // 7E1
    EXPECT_EQ(line.lcr, 0x1A);
    pc_outp(COM1 + UART_SCR, 0x5A);
    EXPECT_EQ(pc_inp(COM1 + UART_SCR), 0x5A);
}

TEST_F(PlatformUart, ReceiveFifoInterruptsAtTriggerOrAfterFourCharacterTimes) {
    // Ties the character timeout to the clock. The host line test further down leaves this unset
    // and gets the timeout without any time passing.
    line.paced_line = true;
    pc_outp(COM1 + UART_MCR, 0x0B);
    program_2400();
    pc_outp(COM1 + UART_IER, 0x01);
    // The top two bits of FCR choose the trigger level of 1, 4, 8 or 14 bytes; bit 0 turns the
    // FIFOs on.
    struct Case {
        uint8_t fcr;
        size_t trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fcr);
        pc_outp(COM1 + UART_FCR, c.fcr | 0x02);  // reset the receive FIFO
        // One byte short of the trigger; for a trigger of 1 this is an empty string, which is why
        // the two checks below skip that case.
        line.send(std::string(c.trigger - 1, 'a'));
        pc_inp(COM1 + UART_SCR);
        if (c.trigger > 1) {
            EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xC1) << "below the trigger: nothing yet";
        }
        // A character at 2400 bit/s 8N1 takes 4.17 ms; four of them pass.
        host.clock_us += 17000;
        if (c.trigger > 1) {
            EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xCC) << "character timeout";
        }
        // This byte completes the trigger level, for example three a's and a b for a level of 4,
        // and the cause changes from timeout to received data.
        line.send("b");
        EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xC4) << "trigger level reached";
        std::string got;
        while (pc_inp(COM1 + UART_LSR) & 0x01) got += char(pc_inp(COM1));
        EXPECT_EQ(got, std::string(c.trigger - 1, 'a') + "b");
        EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xC1);
    }
    pc_outp(COM1 + UART_FCR, 0x00);
    EXPECT_EQ(pc_inp(COM1 + UART_IIR) & 0xC0, 0) << "FIFO off";
    // Without the FIFO the second byte must not overwrite the first: both come out, in order.
    line.send("xy");
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x04) << "one byte is enough without a FIFO";
    EXPECT_EQ(pc_inp(COM1), 'x');
    EXPECT_EQ(pc_inp(COM1), 'y');
}

TEST_F(PlatformUart, IirReportsTheMostUrgentSourceAndReadingClearsThreAndModemStatus) {
    pc_outp(COM1 + UART_MCR, 0x0B);
    pc_inp(COM1 + UART_MSR);         // the lines came up at power-on: forget that
    pc_outp(COM1 + UART_IER, 0x0B);  // received data, THR empty, modem status
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x02) << "THR empty when enabled";
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x01) << "seeing THRE in the IIR clears it";
    // Carrier drops and a byte arrives before the next IIR read, so two causes are pending at
    // once. Received data ranks above modem status and is reported first.
    line.dcd_line = false;
    line.send("k");
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x04);
    EXPECT_EQ(pc_inp(COM1), 'k');
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x00) << "modem status: carrier changed";
    // Reading MSR clears its delta bits, so the value is kept for both checks instead of being
    // read twice.
    uint8_t msr = pc_inp(COM1 + UART_MSR);
    EXPECT_EQ(msr & 0x80, 0);
    EXPECT_EQ(msr & 0x08, 0x08) << "delta DCD";
    EXPECT_EQ(pc_inp(COM1 + UART_MSR) & 0x0F, 0) << "deltas clear on reading";
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x01);
    pc_outp(COM1, 'z');
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0x02) << "the byte left, THR empty again";
    EXPECT_EQ(line.sent, "z");
}

TEST_F(PlatformUart, Out2GatesTheInterruptLine) {
    // Vector 0x0C is IRQ 4, COM1's interrupt. The next line clears only bit 4 of the controller's
    // mask and leaves the other levels as they were.
    pc_setvect(0x0C, counting_isr);
    pc_outp(0x21, pc_inp(0x21) & ~0x10);
    pc_outp(COM1 + UART_IER, 0x01);
    pc_outp(COM1 + UART_MCR, 0x03);  // DTR, RTS, no OUT2
    line.send("1");
    pc_inp(COM1 + UART_SCR);
    EXPECT_EQ(g_isr_calls, 0);
    // The byte is still waiting, so raising OUT2 delivers the interrupt that was held back. The
    // handler drains the port, which lets the next byte raise a new one.
    pc_outp(COM1 + UART_MCR, 0x0B);
    EXPECT_EQ(g_isr_calls, 1);
    line.send("2");
    pc_inp(COM1 + UART_SCR);
    EXPECT_EQ(g_isr_calls, 2);
}

TEST_F(PlatformUart, HostLinesSignalTheTimeoutAsSoonAsTheSenderPauses) {
    pc_outp(COM1 + UART_MCR, 0x0B);
    pc_outp(COM1 + UART_IER, 0x01);
    pc_outp(COM1 + UART_FCR, 0xC1);
    // Two bytes are far below the trigger of 14 and the clock has not moved, yet the timeout is
    // already reported.
    line.send("ab");
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xCC);
    // 22 bytes are now waiting: 16 fill the FIFO and six stay behind. Sixteen reads leave those
    // six, below the trigger again.
    line.send(std::string(20, 'x'));
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xC4) << "sixteen waiting, more to come";
    for (int i = 0; i < 16; ++i) pc_inp(COM1);
    EXPECT_EQ(pc_inp(COM1 + UART_IIR), 0xCC) << "the last six, and the sender paused";
}

TEST_F(PlatformUart, ModemControlReachesTheLineOnlyOnceThePortIsUsed) {
    pc_inp(COM1 + UART_MSR);
    EXPECT_TRUE(line.control_log.empty()) << "untouched ports leave the line alone";
    pc_outp(COM1 + UART_MCR, 0x0B);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    pc_outp(COM1 + UART_MCR, 0x09);
    EXPECT_FALSE(line.rts);
    // One entry for each MCR write; the MSR read at the start added none.
    EXPECT_EQ(line.control_log.size(), 2u);
    // The MSR read at the start has already cleared older deltas, so the one seen next belongs to
    // this change.
    line.cts_line = false;
    EXPECT_EQ(pc_inp(COM1 + UART_MSR) & 0x11, 0x01) << "CTS low, delta CTS";
}

TEST_F(PlatformUart, HeldUpLineKeepsTheByteInTheTransmitter) {
    pc_outp(COM1 + UART_MCR, 0x0B);
    line.writable = false;
    pc_outp(COM1, 'a');
    EXPECT_EQ(pc_inp(COM1 + UART_LSR) & 0x60, 0) << "THR and shifter busy";
    EXPECT_EQ(line.sent, "");
    line.writable = true;
    // The status read itself lets the held byte go: nothing else touches the port after the line
    // is freed, and the value already shows THR and shifter empty.
    EXPECT_EQ(pc_inp(COM1 + UART_LSR) & 0x60, 0x60);
    EXPECT_EQ(line.sent, "a");
}

TEST_F(PlatformUart, ABlockWriteIsTheSameBytesWrittenInTurn) {
    pc_outp(COM1 + UART_MCR, 0x0B);
    pc_outp(COM1 + UART_FCR, 0xC1);
    const uint8_t text[] = "0123456789abcdefXYZ";  // 19 bytes, three past a FIFO load
    pc_outsb(COM1, text, 19);
    EXPECT_EQ(line.sent, "0123456789abcdefXYZ") << "a line that takes them gets them all";

    // A held-up line: the FIFO fills and the rest is lost, as with single writes.
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "block" : "single writes");
        line.sent.clear();
        line.writable = false;
        if (block)
            pc_outsb(COM1, text, 19);
        else
            for (int i = 0; i < 19; ++i) pc_outp(COM1, text[i]);
        EXPECT_EQ(line.sent, "");
        line.writable = true;
        pc_inp(COM1 + UART_LSR);
        EXPECT_EQ(line.sent, "0123456789abcdef");
    }

    // With the divisor latch open the bytes are the divisor's low byte.
    pc_outp(COM1 + UART_LCR, 0x83);
    // Both bytes go to the same latch register, so the second, '1', replaces the first. The sent
    // text, unchanged since the last round, shows that neither reached the line.
    pc_outsb(COM1, text, 2);
    EXPECT_EQ(pc_inp(COM1 + UART_DLL), '1');
    pc_outp(COM1 + UART_LCR, 0x03);
    EXPECT_EQ(line.sent, "0123456789abcdef");
}

TEST_F(PlatformUart, PortWithoutLineIsAnIdleModemWithoutCarrier) {
    host.lines[0] = nullptr;
    pc_outp(COM1 + UART_MCR, 0x0B);
    EXPECT_EQ(pc_inp(COM1 + UART_MSR) & 0xF0, 0x30) << "CTS and DSR up, no DCD, no RI";
    pc_outp(COM1, 'a');
    // The mask takes THR empty (0x20) and data ready (0x01): the byte has gone although no line
    // took it, and no echo came back.
    EXPECT_EQ(pc_inp(COM1 + UART_LSR) & 0x21, 0x20) << "sent into nothing; nothing received";
    EXPECT_EQ(pc_inp(0x3F8 + 0x100), 0xFF) << "no device elsewhere";
}

TEST_F(PlatformUart, ProgramEndFlushesAndRestoresLines) {
    pc_outp(COM1 + UART_MCR, 0x0B);
    pc_outp(COM1, 'q');
    EXPECT_PROGRAM_EXIT(pc_exit(0), 0);
    // Program end may flush more than once, but it must restore the line exactly once.
    EXPECT_GE(line.flushes, 1);
    EXPECT_EQ(line.restored, 1);
    EXPECT_TRUE(line.dtr) << "program end leaves DTR as it was";
}

}  // namespace
