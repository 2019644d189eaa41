/*
 * Tells from stream flags, process groups and locale variables whether and how standard error can
 * reach the sysop.
 */
#include "platform/linux/sysop_place.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

bool sysop_place_stderr_free(const SysopStreams& s) {
    if (s.sysop_terminal) return true;
    return !s.callers_on_streams && !s.stderr_is_callers_line;
}

bool sysop_place_at_terminal() {
    if (!isatty(0) || !isatty(1)) return false;
    pid_t group = getpgrp();
    // tcgetpgrp gives -1 when input is not the controlling terminal, matching no group.
    return tcgetpgrp(0) == group && getsid(0) != group;
}

bool sysop_place_terminal_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        // Empty counts as unset; LC_ALL=C still hides LANG=en_US.UTF-8.
        if (!v || !*v) continue;
        return strcasestr(v, "UTF-8") || strcasestr(v, "utf8");
    }
    return false;
}
