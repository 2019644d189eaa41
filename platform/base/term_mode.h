// Raw mode for a terminal device the door reads byte by byte and writes as
// it is: the sysop's terminal, a caller's tty or pty line, the terminal of
// yarrow-console.
#pragma once

#include <termios.h>

// No line editing, echo, signals (Ctrl-C and Ctrl-Z are keys of the door),
// character translation or output processing; 8 data bits without parity; a
// read returns each byte at once. The tty driver's XON/XOFF is off (IXON,
// IXOFF and IXANY): on a line the door's driver does its own, and on a
// console Ctrl-S and Ctrl-Q are keys. The
// receiver is enabled (CREAD): a serial device with it off receives
// nothing, whether a caller or a sysop is on it; ptys ignore it.
inline void pc_termios_raw(termios* t) {
    t->c_iflag &= tcflag_t(
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY));
    t->c_oflag &= tcflag_t(~OPOST);
    t->c_lflag &= tcflag_t(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    t->c_cflag &= tcflag_t(~(CSIZE | PARENB));
    t->c_cflag |= CS8 | CREAD;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}
