// The sysop's status bar on rows 24-25 and the sysop's function keys.
#pragma once

#include <cstdint>

void door_status_line();
int door_sysop_key();
void door_resend_screen(const uint8_t* buffer, int fg, int bg, int col, int row);
