// The sysop's status bar on rows 24-25 and the sysop's function keys.
#pragma once

#include <cstdint>

void door_status_line();
// A fault the sysop must learn of while the door goes on (a page log that
// could not be written), in red until the door ends: its mark (up to 7
// characters) between the level and the help hint of the caller page, its
// text (up to 34) at the end of the help page's second row. Nulls clear it
// without drawing.
void door_status_notice(const char* mark, const char* text);
int door_sysop_key();
void door_resend_screen(const uint8_t* buffer, int fg, int bg, int col, int row);
