#include "platform/linux/sysop_place.h"

#include <unistd.h>

bool sysop_place_stderr_free(const SysopStreams& s) {
    if (s.sysop_terminal) return true;
    return !s.callers_on_streams && !s.stderr_is_callers_line;
}

bool sysop_place_at_terminal() {
    if (!isatty(0) || !isatty(1)) return false;
    pid_t group = getpgrp();
    return tcgetpgrp(0) == group && getsid(0) != group;
}
