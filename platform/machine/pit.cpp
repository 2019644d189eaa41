// Timer channel 2 and the speaker gate of port 61h: the tone the host plays.
#include "platform/machine/pit.h"

bool Pit::port_in(uint16_t port, uint8_t* value) const {
    if (port != 0x61) return false;
    *value = port61_;
    return true;
}

bool Pit::port_out(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x43:
            if ((value & 0xC0) == 0x80) low_next_ = true;  // channel 2 reprogrammed
            return true;
        case 0x42:
            // The counter takes the new divisor once both bytes are in.
            if (low_next_)
                low_byte_ = value;
            else
                divisor_ = uint16_t(low_byte_ | (value << 8));
            low_next_ = !low_next_;
            return true;
        case 0x61:
            port61_ = value;
            return true;
        default:
            return false;
    }
}

unsigned Pit::tone_hz() const {
    return (port61_ & 0x03) == 0x03 && divisor_ != 0 ? PC_PIT_HZ / divisor_ : 0;
}
