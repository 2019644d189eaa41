#include "platform/linux/linux_ask.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool ask_once(int tty, const char* prompt, std::string* answer) {
    if (write(tty, prompt, strlen(prompt)) < 0) return false;
    termios before;
    if (tcgetattr(tty, &before) != 0) return false;
    termios quiet = before;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
    answer->clear();
    bool ended = false;
    for (;;) {
        char c;
        ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n') break;
        *answer += c;
    }
    tcsetattr(tty, TCSAFLUSH, &before);
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    return !ended;
}

}  // namespace

bool linux_ask_secret(const char* prompt, const char* again, std::string* answer) {
    if (!isatty(0)) return false;
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    std::string second;
    bool ok = ask_once(tty, prompt, answer) && ask_once(tty, again, &second) && *answer == second;
    close(tty);
    return ok;
}
