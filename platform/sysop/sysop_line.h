// The last step of a line for the sysop: standard error or syslog. Which of
// the two is free is the host's to say (platform/linux/sysop_place.h); the
// door reaches all of it through pc_tell_sysop (platform/pc.h).
#pragma once

#include <cstddef>

// Writes one line for the sysop ("yarrow: ..." with or without its line
// end) in one write: on standard error when stderr_free, else to syslog at
// LOG_WARNING with ident yarrow and the process id, without the line's own
// "yarrow: " (syslog's ident says it) or line end.
void sysop_line_write(const char* text, size_t length, bool stderr_free);
