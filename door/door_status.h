// The sysop's status bar on rows 24-25 and the sysop's function keys.
#pragma once

#include <cstdint>

void door_status_line();
// A fault the sysop must learn of while the door goes on (a page log that
// could not be written): shown on the status bar's second row, in place of
// the level, help and speed fields, until the door ends. Null clears it
// without drawing.
void door_status_notice(const char* text);
int door_sysop_key();
void door_resend_screen(const uint8_t* buffer, int fg, int bg, int col, int row);
