// Kept apart: the terminfo header defines many short macros.
#include "platform/terminfo_bce.h"

#include <curses.h>
#include <term.h>

bool terminfo_erases_in_background(const char* term, int fd) {
    if (!term || !*term) return false;
    int error = 0;
    TERMINAL* previous = cur_term;
    if (setupterm(term, fd, &error) != OK) return false;
    bool bce = tigetflag("bce") > 0;
    TERMINAL* loaded = cur_term;
    set_curterm(previous);
    del_curterm(loaded);
    return bce;
}
