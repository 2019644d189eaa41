/* The least a program can do to echo a key on its terminal: raw mode, then
   a blocking read and a write of each byte. The yardstick for the door's
   own echo in key_wait. */
#include <termios.h>
#include <unistd.h>

int main(void) {
    struct termios t;
    if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    write(1, "ready\n", 6);
    char c;
    while (read(0, &c, 1) == 1) write(1, &c, 1);
    return 0;
}
