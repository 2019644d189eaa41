// A simulated PC with a scripted caller behind every COM port and a remote
// session record, for the serial driver and what builds on it.
#pragma once

#include "comm/com.h"
#include "door/door.h"
#include "support/sim_fixture.h"

class SimComTest : public SimPcTest {
protected:
    void SetUp() override {
        SimPcTest::SetUp();
        for (int i = 0; i < 4; ++i) host.lines[i] = &lines[i];
        ComSession.baud_rate = 38400;
    }
    // Opens the port as start-up does: 8 data bits, no parity, 1 stop bit.
    void open_port(int port, int32_t speed = 38400) {
        com_open(port);
        com_configure(speed, 8, 0, 1);
    }
    SimLine& caller(int port = 1) { return lines[port - 1]; }
    // Seconds of virtual time since the test began.
    double seconds() const { return double(host.clock_us) / 1e6; }

    SimLine lines[4] = {SimLine(&host), SimLine(&host), SimLine(&host), SimLine(&host)};
};
