// The session clock: whole minutes since the door started.
#pragma once

#include <cstdint>

int16_t door_minutes_on();
// Whole seconds since the door started, by the same clock.
int32_t door_seconds_on();
int16_t door_minutes_left();
