// Where the sysop will see a line of the door's: the rule behind
// pc_tell_sysop (platform/pc.h), kept apart from the host so it reads, and
// is tested, on its own.
//
// Standard error is free for the sysop unless the caller may read it:
//  - the caller is on the door's standard streams (a BBS ran the door on a
//    pty or a socket, or handed it a stdio line): then standard error is
//    never free, whatever it is, because a BBS that runs a stdio door often
//    gives it a pipe for standard error and relays that pipe to the caller
//    too (Synchronet does);
//  - standard error is the very file of a caller's line.
// The one exception is a sysop at a terminal of their own: the standard
// streams are a terminal, no --com option names the caller's line, and the
// door runs as a job of an interactive shell (see sysop_place_at_terminal).
// What standard error cannot take goes to syslog at LOG_WARNING.
#pragma once

struct SysopStreams {
    bool callers_on_streams = false;      // the standard streams are the caller's line
    bool stderr_is_callers_line = false;  // fd 2 is the file of a caller's line
    bool sysop_terminal = false;          // sysop_place_at_terminal()
};

bool sysop_place_stderr_free(const SysopStreams& s);

// Whether the standard streams are a terminal a sysop typed the command at,
// rather than a pty a BBS made for the door. A BBS starts a door on a pty
// of its own with the door (or the shell that runs its command line) as the
// leader of a new session; a shell with job control runs every command as a
// process group of its own, apart from the shell that leads the session. So
// the door is at a sysop's terminal when standard input and output are that
// terminal, the door's process group is in the foreground on it, and the
// door's process group is not the session leader's.
bool sysop_place_at_terminal();

// Whether that terminal takes UTF-8, as the locale says (LC_ALL, else
// LC_CTYPE, else LANG naming UTF-8); else it is shown the PC's own bytes.
bool sysop_place_terminal_utf8();
