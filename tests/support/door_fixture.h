// A door session on the simulated PC without door_init: a local caller,
// the clock started now, no exit handler (so the screen keeps what the
// door last showed when it ends), and a guard that stops a wait that would
// never end.
#pragma once

#include <stdexcept>
#include <string>

#include "comm/com.h"
#include "door/door.h"
#include "support/sim_fixture.h"

struct SimRanTooLong : std::runtime_error {
    SimRanTooLong() : std::runtime_error("the door waited past the test's limit") {}
};

// Starts the session clock at the current virtual time, as door_init does.
void sim_start_session_clock();

class DoorSimTest : public SimPcTest {
protected:
    void SetUp() override;

    // Starts the session clock at the current virtual time.
    void start_clock();
    // Virtual seconds since the test began.
    double seconds() const { return double(host.clock_us) / 1e6; }
    // A local key at a virtual time in seconds from now.
    void key_in(double seconds_from_now, uint16_t bios_key);
    // The text of the row the cursor is on.
    std::string cursor_row_text();

    // A wait past this virtual time throws SimRanTooLong.
    int64_t limit_us = int64_t(4) * 3600 * 1000000;
};

// The same with a remote caller on COM2 at 38400 bit/s, the port open as
// start-up leaves it; Line is the caller's side (a SimLine or one made from it).
template <class Line = SimLine>
class DoorRemoteSimTest : public DoorSimTest {
protected:
    void SetUp() override {
        DoorSimTest::SetUp();
        host.lines[1] = &caller;
        ComSession.baud_rate = 38400;
        DoorSession.com_port = 2;
        com_open(2);
        com_configure(38400, 8, 0, 1);
    }
    void TearDown() override {
        com_close();
        DoorSimTest::TearDown();
    }
    Line caller{&host};
};

// BIOS keys (scan << 8, ASCII 0) of the keys the door treats specially.
constexpr uint16_t kKeyF6 = 0x4000, kKeyF7 = 0x4100, kKeyF9 = 0x4300, kKeyF10 = 0x4400;
constexpr uint16_t kKeyHome = 0x4700, kKeyAltD = 0x2000, kKeyUp = 0x4800;

// Runs the statement; the program's exit code, or -1 when it returned.
#define PROGRAM_END_CODE(statement)   \
    [&]() -> int {                    \
        try {                         \
            statement;                \
        } catch (const SimExit& e_) { \
            return e_.code;           \
        }                             \
        return -1;                    \
    }()
