// The lines the door opens itself: a pty, a telnet listener, a connection.
#include "platform/line/line_open.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/term_mode.h"
#include "platform/line/line_transport.h"

namespace {

// "PORT" or "HOST:PORT", the host perhaps in brackets (an IPv6 address);
// *host keeps what it holds when none is given.
void split_host_port(const std::string& where, std::string* host, std::string* port) {
    *port = where;
    // The last colon divides the two, so "[::1]:2323" gives the host "[::1]", stripped to "::1"
    // below, and the port "2323".
    size_t colon = where.rfind(':');
    if (colon == std::string::npos) return;
    *host = where.substr(0, colon);
    *port = where.substr(colon + 1);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
}

// Connects s, waiting out a signal that interrupts the attempt; 0 or errno.
int connect_socket(int s, const addrinfo* a) {
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) return 0;
    // After EINTR the attempt goes on in the kernel, and a second connect() would not start it
    // afresh but report it as already under way. So the code waits until the socket is writable.
    if (errno != EINTR && errno != EINPROGRESS) return errno;
    for (;;) {
        pollfd p{s, POLLOUT, 0};
        int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for connected
        // or a code such as ECONNREFUSED.
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

}  // namespace

// Returns the master side, which the caller then owns, or -1 with *error set. It blocks until a
// program opens the other side. O_NOCTTY keeps the pty from becoming the process's controlling
// terminal.
int line_open_pty(std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot open a pty: ") + strerror(errno);
        if (master >= 0) close(master);
        return -1;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const char* name = ptsname(master);
    std::string path = name ? name : "?";
    // Opened briefly to put the pty in raw mode, which lasts after the close because the master
    // stays open. On Linux the open and close also matter to the wait below: the master reports a
    // hang-up only once the far end has been opened and closed again.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t;
        if (tcgetattr(slave, &t) == 0) {
            pc_termios_raw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    fprintf(stderr, "yarrow: serial line on %s; waiting for a terminal program to open it\n",
            path.c_str());
    // While nobody has the far end open the master reports a hang-up.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        // A timeout counts as success: r is 0 and revents is empty, so no hang-up is reported and
        // someone has the far end open.
        if (r >= 0 && !(p.revents & POLLHUP)) break;
        // A hang-up makes poll() return at once, whatever its timeout, so without this pause the
        // loop would take a whole processor.
        usleep(100000);
    }
    return master;
}

int line_accept_telnet(const std::string& where, std::string* error) {
    std::string host = "127.0.0.1", port;
    split_host_port(where, &host, &port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        *error = "telnet:" + where + ": " + gai_strerror(rc);
        return -1;
    }
    int ls = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the bind succeed while connections from an earlier run on this port are still in
    // TIME_WAIT.
    if (ls >= 0) setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ls < 0 || bind(ls, found->ai_addr, found->ai_addrlen) != 0 || listen(ls, 1) != 0) {
        *error = "telnet:" + where + ": " + strerror(errno);
        if (ls >= 0) close(ls);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Asks for the address really bound: with port 0 the system picks one, and the message must
    // show that number for anyone to call it.
    getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &len);
    char shown[INET6_ADDRSTRLEN] = "?";
    int shown_port = 0;
    if (bound.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &a->sin_addr, shown, sizeof shown);
        shown_port = ntohs(a->sin_port);
    } else if (bound.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &a->sin6_addr, shown, sizeof shown);
        shown_port = ntohs(a->sin6_port);
    }
    fprintf(stderr, "yarrow: waiting for a telnet caller on %s port %d\n", shown, shown_port);
    int s;
    do {
        // SOCK_CLOEXEC is given again here because an accepted socket does not inherit it from the
        // listener.
        s = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    close(ls);
    if (s < 0) {
        *error = std::string("telnet: accept: ") + strerror(errno);
        return -1;
    }
    return s;
}

// The setting only opens the error messages; the address comes from where. The caller owns the
// socket returned.
int line_connect(const std::string& where, const std::string& setting, std::string* error) {
    std::string host, port;
    split_host_port(where, &host, &port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // No host: the loopback addresses, IPv6 and IPv4, in the system's order.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        *error = setting + ": " + gai_strerror(rc);
        return -1;
    }
    int err = 0;
    int s = -1;
    for (const addrinfo* a = found; a && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            err = errno;
            continue;
        }
        err = connect_socket(s, a);
        if (err != 0) {
            close(s);
            s = -1;
        }
    }
    // Freed only after the loop, since a points into this list.
    freeaddrinfo(found);
    if (s < 0)
        *error = setting + ": cannot connect to " + (host.empty() ? "loopback" : host) + " port " +
                 port + ": " + strerror(err);
    return s;
}
