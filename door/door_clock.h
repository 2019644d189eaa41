// The session clock: whole minutes since the door started.
#pragma once

#include <cstdint>

int16_t door_minutes_on();
int16_t door_minutes_left();
