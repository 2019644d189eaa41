// Another node as a real process: a child holds bytes of NODE.DAT while the
// door reads its BBS state on a host whose clock is real, so the door's
// pauses are real seconds and the child's lock runs out meanwhile.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/page.h"
#include "support/bbs_fixture.h"

namespace {

class BbsOtherProcess : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        write_bbs();
        enter_node();
        pc_power_on(&real);
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        BbsTest::TearDown();
    }
    // A child process locks the bytes and keeps them for hold_ms; returns
    // once the lock is taken.
    void hold_in_child(long offset, long length, int hold_ms) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(ready[0]);
            HeldRegion mine("NODE.DAT", offset, length);
            char ok = mine.held() ? 'L' : 'E';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            usleep(useconds_t(hold_ms) * 1000);
            _exit(0);  // the lock goes with the process
        }
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, 'L');
    }

    RealTimeHost real;
    pid_t child_ = -1;
};

}  // namespace

TEST_F(BbsOtherProcess, TheDoorWaitsForARegionHeldAboutThreeSeconds) {
    hold_in_child(115, 2, 3000);
    EXPECT_EQ(run([] { page_read_bbs_state(); }), -1) << real.console_out;
    EXPECT_EQ(PageState.sysop_available, 1);
    EXPECT_GE(real.total_waited_us, 2000000) << "the door paused while the other node held it";
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(BbsOtherProcess, ARegionHeldPastTheAttemptsIsReportedAsLocked) {
    bbs_wait_attempts = 3;
    bbs_wait_pause_ms = 100;
    hold_in_child(0, 1, 60000);
    EXPECT_EQ(run([] { page_read_bbs_state(); }), 1);
    EXPECT_EQ(real.console_out, "Locked by another node: NODE.DAT");
    EXPECT_GE(real.total_waited_us, 300000);
}
