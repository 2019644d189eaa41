// A simulated PC whose screen library is started on a blank screen, white on
// black, with the local emulator in its ground state. Base is the machine's
// fixture (SimPcTest, or SimComTest for a remote session).
#pragma once

#include <string>

#include "door/door_output.h"
#include "screen/scr.h"
#include "support/sim_fixture.h"

template <class Base>
class BlankScreenTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        scr_init();
        fresh();
    }
    void fresh() {
        scr_fill(1, 1, 25, 80, ' ', 7);
        scr_cursor_move(1, 1);
        scr_fg = 7;
        scr_bg = 0;
        ansi_reset();
    }
    void feed(const std::string& bytes) {
        for (unsigned char c : bytes) ansi_local_put(c);
    }
};
