// Multitasker detection and time-slice release.
#pragma once

#include <cstdint>

extern int16_t mt_host;

int mt_detect();
void mt_release_slice();

void mt_reset();
