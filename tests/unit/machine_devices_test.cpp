// The machine's devices built alone, without a machine around them: the
// interrupt controllers, a UART on a fake bus with a fake line, the timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/uart_regs.h"
#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "platform/machine/uart.h"

namespace {

// A set bit in a mask register holds that IRQ back. The power-on value 0xB8 has bits 3, 4, 5 and 7
// set, so IRQ 4 starts out masked. Raising its line is still remembered, and it is delivered later
// without being raised again.
TEST(PicPairAlone, PriorityMasksCascadeAndEndOfInterrupt) {
    PicPair pic;
    uint8_t v = 0;
    ASSERT_TRUE(pic.port_in(0x21, &v));
    EXPECT_EQ(v, 0xB8) << "a booted PC: timer, keyboard and cascade unmasked";
    EXPECT_FALSE(pic.port_in(0x22, &v));

    pic.set_line(4, true);
    EXPECT_FALSE(pic.requested()) << "IRQ 4 is masked";
    // 0xA8 is 0xB8 without bit 4; bit 3 stays set, which is why IRQ 3 is not seen below.
    pic.port_out(0x21, 0xA8);  // unmask 4 as well
    pic.set_line(3, true);     // masked still
    // The slave's bits count from IRQ 8, so clearing bit 2 in 0xFB lets IRQ 10 through.
    pic.port_out(0xA1, 0xFB);  // unmask IRQ 10 on the slave
    pic.set_line(10, true);
    ASSERT_TRUE(pic.requested());
    // IRQ 10 comes through the master's IRQ 2, ahead of 3-7.
    EXPECT_EQ(pic.acknowledge(), 10);
    pic.port_in(0x20, &v);
    EXPECT_EQ(v, 0x04) << "the cascade is in service on the master";
    // The value is the same as on the master but means another IRQ: bit 2 is the cascade there and
    // IRQ 10 here.
    pic.port_in(0xA0, &v);
    EXPECT_EQ(v, 0x04);
    EXPECT_EQ(pic.acknowledge(), -1) << "IRQ 4 waits behind the cascade in service";
    // Acknowledging IRQ 10 put a level in service on both controllers, so both need the end of
    // interrupt. With the master's cascade still in service, IRQ 4 would go on waiting.
    pic.port_out(0xA0, 0x20);  // EOI to the slave, then to the master
    pic.port_out(0x20, 0x20);
    // A line left up asks again after its EOI, as IRQ 4 does below, and IRQ 10 would come ahead of
    // it.
    pic.set_line(10, false);
    EXPECT_EQ(pic.acknowledge(), 4);
    EXPECT_EQ(pic.acknowledge(), -1) << "its own level is in service";
    pic.port_out(0x20, 0x20);
    EXPECT_EQ(pic.acknowledge(), 4) << "still requested after the EOI";
    pic.cancel(4);
    pic.set_line(4, false);
    EXPECT_FALSE(pic.requested());
    EXPECT_EQ(pic.acknowledge(), -1);
    // The master's vectors start at 0x08 and the slave's at 0x70: 0x08 + 4 = 0x0C, and 0x70 + (10
    // - 8) = 0x72.
    EXPECT_EQ(PicPair::vector_of(4), 0x0C);
    EXPECT_EQ(PicPair::vector_of(10), 0x72);
}

TEST(PitAlone, TheToneFollowsTheWholeDivisorAndBothGateBits) {
    Pit pit;
    EXPECT_EQ(pit.tone_hz(), 0u);
    // With the PC's timer clock of about 1193182 Hz the divisors are 2169 (0x0879) and 3977
    // (0x0F89). They differ in both bytes, so a half-loaded one would show.
    uint16_t d550 = uint16_t(PC_PIT_HZ / 550), d300 = uint16_t(PC_PIT_HZ / 300);
    // 0xB6 selects counter 2, low byte first and then high byte, as a square wave.
    pit.port_out(0x43, 0xB6);
    pit.port_out(0x42, uint8_t(d550));
    pit.port_out(0x42, uint8_t(d550 >> 8));
    EXPECT_EQ(pit.tone_hz(), 0u) << "gate off";
    pit.port_out(0x61, 0x01);
    EXPECT_EQ(pit.tone_hz(), 0u) << "speaker data bit off";
    pit.port_out(0x61, 0x03);
    EXPECT_EQ(pit.tone_hz(), 550u);
    pit.port_out(0x43, 0xB6);
    pit.port_out(0x42, uint8_t(d300));
    // Had the new low byte counted at once, the divisor would be 0x0889, or 2185, and the tone
    // about 546 Hz.
    EXPECT_EQ(pit.tone_hz(), 550u) << "half a divisor changes nothing";
    pit.port_out(0x42, uint8_t(d300 >> 8));
    EXPECT_EQ(pit.tone_hz(), 300u);
    uint8_t v = 0;
    ASSERT_TRUE(pit.port_in(0x61, &v));
    EXPECT_EQ(v, 0x03);
}

// The far end of the port: the test fills input and reads back output, while log keeps the order
// of control and format changes. CTS is always on, so the line never holds the sender back.
class FakeLine : public PcLine {
public:
    std::string input, output;
    bool carrier = true;
    std::vector<std::string> log;
    size_t read(uint8_t* buffer, size_t size) override {
        size_t n = std::min(size, input.size());
        input.copy(reinterpret_cast<char*>(buffer), n);
        input.erase(0, n);
        return n;
    }
    void write(const uint8_t* data, size_t size) override {
        output.append(reinterpret_cast<const char*>(data), size);
    }
    void set_control(bool dtr, bool rts) override {
        // Capitals stand for a signal that is on, small letters for one that is off.
        log.push_back(std::string("control ") + (dtr ? "DTR" : "dtr") + (rts ? " RTS" : " rts"));
    }
    void set_format(uint32_t bps, uint8_t lcr) override {
        log.push_back("format " + std::to_string(bps) + " " + std::to_string(lcr));
    }
    bool cts() override { return true; }
    bool dcd() override { return carrier; }
};

// The clock stands still unless a test moves it, so nothing in this test comes about by time
// passing.
class FakeBus : public UartBus {
public:
    PcLine* attached = nullptr;
    PcLine* attach_when_used = nullptr;
    int64_t clock = 0;
    int activities = 0, empty_polls = 0;
    std::vector<std::string> log;
    int64_t now_us() override { return clock; }
    PcLine* line(int) override { return attached; }
    void port_opened(int index) override { log.push_back("opened " + std::to_string(index)); }
    void port_used(int index) override {
        log.push_back("used " + std::to_string(index));
        // The line appears during this call, so it is there as soon as the UART asks the bus for
        // it afterwards.
        if (attach_when_used) attached = attach_when_used;
    }
    void activity() override { ++activities; }
    void empty_poll() override { ++empty_polls; }
};

TEST(UartAlone, ALineAttachedAtFirstUseCarriesBytesBothWays) {
    FakeBus bus;
    FakeLine line;
    bus.attach_when_used = &line;
    Uart uart(1, 0x2F8, &bus);
    // The UART answers eight ports, 0x2F8 to 0x2FF. The scratch register is the last, at offset 7.
    EXPECT_TRUE(uart.decodes(0x2F8 + UART_SCR));
    EXPECT_FALSE(uart.decodes(0x2F8 + 8));
    EXPECT_FALSE(uart.decodes(0x2F7));
    EXPECT_EQ(uart.read(UART_MSR) & (MSR_CTS | MSR_DSR | MSR_DCD), MSR_CTS | MSR_DSR)
        << "nothing behind the port: an idle modem without a call";

    // DLAB turns offsets 0 and 1 into the divisor, and 115200 / 3 is 38400. It must be cleared
    // again before IER and THR are written, as they share those offsets.
    uart.write(UART_LCR, LCR_DLAB | 0x03);
    uart.write(UART_DLL, 3);  // 38400 bit/s
    uart.write(UART_DLM, 0);
    uart.write(UART_LCR, 0x03);
    uart.write(UART_FCR, FCR_ENABLE | FCR_TRIGGER_14);
    uart.write(UART_IER, IER_RDA);
    uart.write(UART_MCR, MCR_DTR | MCR_RTS);
    EXPECT_FALSE(uart.interrupt());
    uart.write(UART_THR, 'h');
    EXPECT_EQ(bus.log, (std::vector<std::string>{"opened 1", "used 1"}));
    EXPECT_EQ(line.output, "h");
    // These settings were made before there was a line. It is told of them when it is attached, or
    // it would run with the wrong speed and signals.
    EXPECT_EQ(line.log, (std::vector<std::string>{"control DTR RTS", "format 38400 3"}));
    EXPECT_EQ(uart.read(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);

    line.input = "hello";
    int64_t now = -1;
    uart.service(&now);
    // Five bytes are fewer than the trigger of 14, so the cause is the timeout and not a full
    // load.
    EXPECT_EQ(uart.read(UART_IIR), IIR_FIFO | IIR_TIMEOUT) << "below the trigger, sender paused";
    EXPECT_FALSE(uart.interrupt()) << "OUT2 is off: the output is not on the bus";
    uart.write(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_TRUE(uart.interrupt());
    std::string got;
    while (uart.read(UART_LSR) & LSR_DR) got += char(uart.read(UART_RBR));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(uart.read(UART_IIR), IIR_FIFO | IIR_NONE);
    EXPECT_FALSE(uart.interrupt());

    line.carrier = false;
    uart.service(&now);
    // The status is kept in a variable because reading it clears the change bits, as the next read
    // shows.
    uint8_t msr = uart.read(UART_MSR);
    EXPECT_EQ(msr & (MSR_DCD | MSR_DDCD), MSR_DDCD) << "the carrier went";
    EXPECT_EQ(uart.read(UART_MSR) & MSR_DELTAS, 0) << "deltas clear on reading";
    int polls = bus.empty_polls;
    uart.read(UART_MSR);
    EXPECT_EQ(bus.empty_polls, polls + 1) << "a status read that finds nothing new";

    uart.write(UART_THR, '!');
    uart.restore_line();
    // By the time restore_line returns, the last byte written must have reached the line.
    EXPECT_EQ(line.output, "h!");
}

}  // namespace
