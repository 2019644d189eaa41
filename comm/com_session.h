// What the serial driver reads of the session: the caller's connect speed
// and the IRQ the port is wired to. The door kit fills them in with the rest
// of its session record (door/door_session_record.h), which includes this.
#pragma once

#include <cstdint>

struct ComSessionRecord {
    int32_t baud_rate;  // the caller's connect speed; 0 for a local session
    int16_t irq;        // 0: the port's usual IRQ
};
inline ComSessionRecord ComSession;

// A session is local exactly when its connect speed is 0; there is no other
// local flag.
inline bool door_remote() {
    return ComSession.baud_rate != 0;
}
