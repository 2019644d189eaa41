// The PC's clocks as the door reads them, worked out from the host's: the
// run time's clock() since start and the BIOS tick count of the time of day.
#pragma once

#include <cstdint>

#include "platform/host/host.h"
#include "platform/pc.h"

// The BIOS timer ticks 1573040 times a day (18.2065 a second).
constexpr int64_t PC_BIOS_TICKS_PER_DAY = 1573040;

class Clock {
public:
    explicit Clock(int64_t start_us) : start_us_(start_us) {}
    int64_t start_us() const { return start_us_; }
    // clock(): PC_CLK_TCK ticks a second since power-on.
    long run_time_ticks(int64_t now_us) const {
        return long(double(now_us - start_us_) * PC_CLK_TCK / 1e6);
    }
    // The tick count at 0040:006C for a time of day: ticks since midnight.
    static uint32_t bios_tick_count(const PcHostTime& t) {
        int64_t cs = ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
        return uint32_t(cs * PC_BIOS_TICKS_PER_DAY / 8640000);
    }
    // Its low word.
    static uint16_t bios_ticks(const PcHostTime& t) { return uint16_t(bios_tick_count(t)); }

private:
    int64_t start_us_;
};
