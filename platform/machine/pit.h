// Timer channel 2 of the 8253/8254 and the speaker gate bits of port 61h:
// together they say which tone the PC speaker plays.
#pragma once

#include <cstdint>

#include "platform/base/pc_facts.h"

class Pit {
public:
    // Ports 42h (channel 2 data), 43h (mode) and 61h. False when the port
    // is not the timer's.
    bool port_in(uint16_t port, uint8_t* value) const;
    bool port_out(uint16_t port, uint8_t value);
    // The tone in Hz while the gate and the speaker data bit are on; 0 silence.
    unsigned tone_hz() const;

private:
    uint16_t divisor_ = 0;
    bool low_next_ = true;  // the next data byte is the divisor's low byte
    uint8_t low_byte_ = 0;
    uint8_t port61_ = 0;
};
