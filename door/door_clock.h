// The session clock: whole minutes since the door started.
#pragma once

#include <cstdint>

// The session starts now: its start time is the time of day.
void door_clock_start();
int16_t door_minutes_on();
// Whole seconds since the door started, by the same clock.
int32_t door_seconds_on();
int16_t door_minutes_left();
