// What the terminal database says about the sysop's terminal.
#pragma once

// True when the terminal erases (clear screen, clear to end of line, erase
// characters) in the current background colour ("bce"); false when it does
// not or the terminal is not known.
bool terminfo_erases_in_background(const char* term, int fd);
