// The smallest echo a line can have, to set the door's key echo beside:
//   c_echo stdio        raw terminal (or socket) on standard input and output
//   c_echo tcp          listens on loopback, prints "port N", serves one caller
//   c_echo fd N         an inherited, connected socket
// Written as plain C: poll, read, write back.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int in = 0, out = 1;
    if (argc > 1 && strcmp(argv[1], "tcp") == 0) {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(ls, (struct sockaddr*)&a, sizeof a) != 0 || listen(ls, 1) != 0) return 1;
        getsockname(ls, (struct sockaddr*)&a, &len);
        fprintf(stderr, "port %d\n", ntohs(a.sin_port));
        in = out = accept(ls, NULL, NULL);
        int one = 1;
        setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else if (argc > 2 && strcmp(argv[1], "fd") == 0) {
        in = out = atoi(argv[2]);
    } else if (isatty(0)) {
        struct termios t;
        tcgetattr(0, &t);
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    if (in == 0 && write(out, "ready\n", 6) != 6) return 1;  // raw from here on
    for (;;) {
        struct pollfd p = {in, POLLIN, 0};
        poll(&p, 1, -1);
        char b[256];
        ssize_t n = read(in, b, sizeof b);
        if (n <= 0 || memchr(b, 4, (size_t)n)) return 0;
        if (write(out, b, (size_t)n) != n) return 1;
    }
}
