// Chat between the sysop and the caller: a split screen for ANSI
// terminals, line by line otherwise. Started by the sysop's F10.
#pragma once

void door_chat();

// The split screen's word wrap: `text` holds the 79 characters of columns
// 1-79 of the row being left; `carry` gets what moves to the next row.
void door_chat_wrap(const char* text, char* carry, int key);
// Scrolls one half: colour 15 is the sysop's half, any other the caller's.
void door_chat_scroll(int colour);
// The line chat's output of one key, with its word wrap at column 80.
void door_chat_line_put(int key);
