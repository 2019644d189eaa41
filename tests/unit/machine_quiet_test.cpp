// A machine whose host lets calls pass quietly (as the real host does): it
// still takes in keys and bytes while the program is busy, delivers an
// interrupt at the call after its request goes up, and never sleeps on
// input that it has not taken in yet.
#include <gtest/gtest.h>

#include "platform/base/uart_regs.h"
#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_testing.h"
#include "platform/pc.h"

namespace {

class QuietHost : public SimHost {
public:
    int quiet_calls() override { return quiet; }
    int quiet = 255;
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

namespace {

constexpr uint16_t kCom1 = 0x3F8;

// A polled driver's send, as the door's: CTS, then THRE, then a load of
// the FIFO with interrupts off. Returns the bytes it loaded before the
// port kept it waiting; each status it read is noted.
size_t send_loads(const std::string& text, std::string* msr_seen, std::string* lsr_seen) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size(); at += 16) {
        int spins = 0;
        uint8_t msr, lsr;
        while (!((msr = pc_inp(kCom1 + UART_MSR)) & MSR_CTS))
            if (++spins > 1000) return at;
        while (!((lsr = pc_inp(kCom1 + UART_LSR)) & LSR_THRE))
            if (++spins > 1000) return at;
        msr_seen->push_back(char(msr));
        lsr_seen->push_back(char(lsr));
        pc_disable();
        pc_outsb(kCom1 + UART_THR, data + at, std::min<size_t>(16, text.size() - at));
        pc_enable();
    }
    return text.size();
}

std::string text_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char('a' + i % 26));
    return s;
}

class QuietSending : public QuietMachine {
protected:
    void SetUp() override {
        QuietMachine::SetUp();
        pc_outp(kCom1 + UART_FCR, 0xC1);
        pc_outp(kCom1 + UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        pc_outp(kCom1 + UART_IER, IER_RDA);
        pc_inp(kCom1 + UART_MSR);  // the changes of the open are seen
        pc_idle();
    }
    std::string msr_seen, lsr_seen;
};

}  // namespace

TEST_F(QuietSending, LoadsReachTheLineInOrderAroundOtherWrites) {
    std::string a = text_of(3000), b = "short", c = text_of(700);
    EXPECT_EQ(send_loads(a, &msr_seen, &lsr_seen), a.size());
    pc_outp(kCom1 + UART_THR, '!');  // a byte on its own, between the loads
    EXPECT_EQ(send_loads(b, &msr_seen, &lsr_seen), b.size());
    EXPECT_EQ(send_loads(c, &msr_seen, &lsr_seen), c.size());
    pc_machine().flush_lines();
    EXPECT_EQ(caller.sent, a + "!" + b + c);
    // Every status read between the loads gave what the UART itself gives.
    for (char v : lsr_seen) EXPECT_EQ(uint8_t(v), LSR_THRE | LSR_TEMT);
    for (char v : msr_seen) EXPECT_EQ(v, msr_seen[0]);
    EXPECT_FALSE(uint8_t(msr_seen[0]) & MSR_DELTAS);
}

TEST_F(QuietSending, ABytesArrivalShowsInTheLineStatusWhileSending) {
    std::string a = text_of(512);
    send_loads(a, &msr_seen, &lsr_seen);
    caller.send("x");
    int reads = 0;
    while (!(pc_inp(kCom1 + UART_LSR) & LSR_DR) && reads < 1000) ++reads;
    EXPECT_LE(reads, 256) << "the byte stayed unseen behind the sending";
    EXPECT_EQ(pc_inp(kCom1 + UART_RBR), 'x');
}

TEST_F(QuietSending, ALineWithoutRoomHoldsTheDriverAndLosesNothing) {
    std::string a = text_of(4096);
    send_loads(a.substr(0, 64), &msr_seen, &lsr_seen);
    caller.writable = false;
    size_t taken = 64 + send_loads(a.substr(64), &msr_seen, &lsr_seen);
    // Loads gathered while sending steadily go on; beyond a KiB and a FIFO
    // the transmitter stays full.
    EXPECT_LT(taken, a.size());
    EXPECT_LE(taken, 64 + 1024 + 32u);
    caller.writable = true;
    pc_idle();
    pc_machine().flush_lines();
    EXPECT_EQ(caller.sent, a.substr(0, taken));
}

namespace {

// Modem status reads after a load, until the machine first sleeps (the
// simulated host's clock moves only in a wait); -1 if it never does.
int msr_reads_until_wait() {
    int64_t before = -1;
    for (int n = 1; n <= 1000; ++n) {
        auto* sim = static_cast<SimHost*>(pc_host());
        if (before < 0) before = sim->clock_us;
        pc_inp(kCom1 + UART_MSR);
        if (sim->clock_us != before) return n;
    }
    return -1;
}

}  // namespace

TEST_F(QuietSending, StatusReadsWhileSendingCountAsTheUartsOwnDo) {
    std::string a = text_of(256);
    // The same driver, first with every access going to the UART (a traced
    // machine never answers for it), then sending steadily.
    std::vector<PcPortAccess> trace;
    pc_trace_ports(&trace);
    send_loads(a, &msr_seen, &lsr_seen);
    EXPECT_TRUE(pc_interrupts_enabled());
    uint8_t mcr = pc_inp(kCom1 + UART_MCR);
    int traced = msr_reads_until_wait();
    pc_trace_ports(nullptr);
    pc_idle();

    send_loads(a, &msr_seen, &lsr_seen);
    EXPECT_EQ(pc_inp(kCom1 + UART_MCR), mcr);
    pc_disable();
    EXPECT_FALSE(pc_interrupts_enabled());
    pc_enable();
    EXPECT_TRUE(pc_interrupts_enabled());
    int steady = msr_reads_until_wait();
    EXPECT_GT(traced, 0);
    EXPECT_EQ(steady, traced);
    pc_machine().flush_lines();
    EXPECT_EQ(caller.sent, a + a);
}

// However many calls a host lets pass quietly, a busy program's screen is
// looked at about as often, counted in calls.
TEST_F(QuietMachine, ABusyProgramsScreenIsDrawnWithinAFrameOfCalls) {
    for (int quiet : {255, 1023}) {
        SCOPED_TRACE(quiet);
        host.quiet = quiet;
        pc_power_on(&host);
        for (int i = 0; i < 100000; ++i) pc_inp(0x3DA);
        int before = host.presents;
        pc_video_memory(0xB800)[0] = 'x';
        host.clock_us += 20000;  // a frame and more has gone by
        int calls = 0;
        while (host.presents == before && calls < 20000) {
            pc_inp(0x3DA);
            ++calls;
        }
        EXPECT_LE(calls, 8192 + quiet + 1);
    }
}
