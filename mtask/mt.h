// Multitasker detection and time-slice release.
#pragma once

#include <cstdint>

// The multitasking hosts the door knows, in the order they are probed.
enum MtHost : int16_t {
    MT_NONE = 0,
    MT_DESQVIEW = 1,
    MT_WINDOWS = 2,  // Windows in 386 enhanced mode
    MT_OS2_20 = 3,
    MT_OS2_21 = 4,  // OS/2 2.1 and later
    MT_HOST_COUNT
};

// The host found by mt_detect (an MtHost).
extern int16_t mt_host;

int mt_detect();
void mt_release_slice();

void mt_reset();
