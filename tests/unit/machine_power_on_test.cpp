// Power-on builds the machine's core state afresh: what one run of the
// program left behind (fixtures, fuzzers and benches run many in a process)
// never reaches the next.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

class SessionHost : public SimHost {
public:
    void session(const PcSessionFacts& facts) override { last = facts; }
    PcSessionFacts last;
};

int g_handler_calls = 0;
void count_call() {
    ++g_handler_calls;
}

TEST(MachinePowerOn, NothingOfTheLastRunReachesTheNext) {
    pc_config() = MachineConfig{};
    SessionHost first;
    pc_power_on(&first);
    // A run that changes every part of the core and ends without cleaning up.
    pc_setvect(0x0C, count_call);
    pc_atexit(count_call);
    pc_disable();
    pc_wait_hint(-1);  // nothing due until input
    pc_session_caller(3, "Ann Caller");
    pc_session_state(PC_SESSION_PAGING, "why");
    pc_video_memory(0xB800)[0] = 'X';
    pc_present_now();
    ASSERT_EQ(first.presents, 1);
    pc_request_exit(7);  // the signal came as the run ended

    SessionHost next;
    pc_power_on(&next);
    g_handler_calls = 0;
    EXPECT_TRUE(pc_interrupts_enabled());
    EXPECT_FALSE(pc_exit_requested());
    EXPECT_EQ(pc_getvect(0x0C), nullptr);
    pc_present_now();
    EXPECT_EQ(next.presents, 0) << "the blank screen a PC boots with is shown again";
    pc_idle();
    EXPECT_EQ(next.total_waited_us, 50000) << "a released slice, not the last run's promise";
    pc_session_state(PC_SESSION_WAITING, "");
    EXPECT_EQ(next.last.node, 0);
    EXPECT_EQ(std::string(next.last.caller), "");
    int code = -1;
    try {
        pc_exit(0);
    } catch (const SimExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g_handler_calls, 0) << "the last run's exit handler ran";
}

}  // namespace
