// Kept apart: the terminfo header defines many short macros.
#include "platform/console/console_terminfo.h"

#include <curses.h>
#include <term.h>

#include <string>

#include "platform/base/dynload.h"

namespace {

// Laid out by hand: the formatter folds this list differently each run.
// clang-format off
#define TINFO_FUNCTIONS(F) \
    F(setupterm)           \
    F(tigetflag)           \
    F(set_curterm)         \
    F(del_curterm)
// clang-format on

PC_DYNLOAD_LIBRARY(Tinfo, "libtinfo.so.6", TINFO_FUNCTIONS)

}  // namespace

bool terminfo_erases_in_background(const char* term, int fd) {
    if (!term || !*term) return false;
    // Opened only for a terminal to draw on, which most doors started by a
    // BBS do not have; without the library the terminal is not known.
    Tinfo tinfo;
    std::string error;
    if (!find_functions(&tinfo, &error)) return false;
    int status = 0;
    TERMINAL* previous = tinfo.set_curterm(nullptr);
    bool bce = false;
    if (tinfo.setupterm(term, fd, &status) == OK) {
        bce = tinfo.tigetflag("bce") > 0;
        tinfo.del_curterm(tinfo.set_curterm(previous));
    } else {
        tinfo.set_curterm(previous);
    }
    return bce;
}
