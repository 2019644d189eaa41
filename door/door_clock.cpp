/*
 * Works out session time as the difference between the time of day now and the start kept in
 * DoorSession, so door_clock_start must run first.
 */
#include "door/door_clock.h"

#include "door/door.h"
#include "platform/pc.h"

void door_clock_start() {
    PcTime now;
    pc_gettime(&now);
    DoorSession.start_hour = now.hour;
    DoorSession.start_minute = now.minute;
    DoorSession.start_second = now.second;
}

int32_t door_seconds_on() {
    PcTime t;
    pc_gettime(&t);
    int32_t start = int32_t(DoorSession.start_hour) * 3600 + DoorSession.start_minute * 60 +
                    DoorSession.start_second;
    int32_t now = int32_t(t.hour) * 3600 + t.minute * 60 + t.second;
    // From 23:59:50 to 00:00:10, 86410 - 86390 gives 20 seconds.
    if (now < start) now += 86400;  // past midnight; only one midnight counts
    return now - start;
}

int16_t door_minutes_on() {
    // Rounds down: 119 seconds count as 1 minute.
    return int16_t(door_seconds_on() / 60);
}

int16_t door_minutes_left() {
    return int16_t(DoorSession.time_limit - door_minutes_on());
}
