// A machine whose host lets calls pass quietly (as the real host does): it
// still takes in keys and bytes while the program is busy, delivers an
// interrupt at the call after its request goes up, and never sleeps on
// input that it has not taken in yet.
#include <gtest/gtest.h>

#include "platform/base/uart_regs.h"
#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

class QuietHost : public SimHost {
public:
    int quiet_calls() override { return 255; }
};

int g_interrupts = 0;
void count_interrupt() {
    ++g_interrupts;
    pc_inp(0x3F8);        // takes a byte
    pc_inp(0x3FA);        // and sees what it was (a THR-empty request ends)
    pc_outp(0x20, 0x20);  // end of interrupt
}

class QuietMachine : public ::testing::Test {
protected:
    void SetUp() override {
        pc_config() = MachineConfig{};
        host.lines[0] = &caller;
        pc_power_on(&host);
        g_interrupts = 0;
    }
    // Calls of `poll` until `done` holds; -1 after far more than a look.
    template <class Poll, class Done>
    int calls_until(Poll poll, Done done) {
        for (int n = 1; n <= 2000; ++n) {
            poll();
            if (done()) return n;
        }
        return -1;
    }
    QuietHost host;
    SimLine caller{&host};
};

}  // namespace

TEST_F(QuietMachine, BusyCallsStillTakeInKeysAndDeliverInterrupts) {
    host.type("k");
    int n = calls_until([] { pc_inp(0x3DA); }, [] { return pc_key_peek(nullptr); });
    EXPECT_GT(n, 0) << "the key was never taken in";
    EXPECT_LE(n, 256);

    pc_setvect(0x0C, count_interrupt);
    pc_outp(0x21, uint8_t(pc_inp(0x21) & ~0x10));  // IRQ 4 unmasked
    pc_outp(0x3F8 + UART_MCR, MCR_DTR | MCR_OUT2);
    pc_outp(0x3F8 + UART_IER, IER_RDA);
    caller.send("x");
    n = calls_until([] { pc_inp(0x3DA); }, [] { return g_interrupts > 0; });
    EXPECT_GT(n, 0) << "the byte's interrupt was never delivered";
    EXPECT_LE(n, 256);

    // A request that a program's own write raises is taken at once.
    g_interrupts = 0;
    for (int i = 0; i < 10; ++i) pc_inp(0x3DA);  // well inside a quiet run
    pc_outp(0x3F8 + UART_IER, IER_RDA | IER_THRE);
    EXPECT_EQ(g_interrupts, 1) << "the THR-empty interrupt waited for the next look";
}

TEST_F(QuietMachine, AnIdleCallTakesInWaitingInputInsteadOfSleeping) {
    pc_idle();  // the machine has looked and found nothing: quiet from here
    int64_t before = host.clock_us;
    host.type("k");
    pc_idle();
    EXPECT_EQ(host.clock_us, before) << "slept with a key waiting";
    EXPECT_TRUE(pc_key_peek(nullptr));
    pc_key_read();
    pc_idle();
    EXPECT_GT(host.clock_us, before) << "with nothing waiting the slice is slept";
}
