/*
 * Runs the command in one pass: it loads the existing token, makes a link for the configured port,
 * probes that port, and puts the link into the page's URL. The URL then goes out either as a PNG
 * file or as terminal text with the code drawn above it. A failed probe only warns, while a
 * missing token, random bytes or image ends the command with a nonzero status.
 */
#include "console/web_link_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/web_auth.h"
#include "console/web_link.h"
#include "console/web_qr.h"

namespace {

// True when something takes connections on the console's port.
bool console_answers(const WebOptions& o) {
    // The wildcard addresses are for listening, so the probe goes to the loopback address of the
    // same family.
    std::string address = o.address == "0.0.0.0" ? "127.0.0.1"
                          : o.address == "::"    ? "::1"
                                                 : o.address;
    sockaddr_storage ss{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(o.port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(o.port));
        size = sizeof *v6;
    } else {
        return true;  // a name: not looked up here
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&ss), size) == 0;
    // The socket does not block, so a connect under way is waited for at most two seconds. A
    // refused connection wakes poll too, so SO_ERROR decides whether it succeeded.
    if (!up && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t n = sizeof err;
        up = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 &&
             err == 0;
    }
    close(fd);
    return up;
}

int terminal_columns() {
    winsize ws{};
    // The ioctl fails when standard output is a pipe or file, and 80 columns are assumed.
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

std::string web_page_url(const WebOptions& o, int port) {
    if (!o.origins.empty()) {
        std::string u = o.origins.front();
        return u.empty() || u.back() != '/' ? u + "/" : u;
    }
    std::string host = o.address;
    if (host == "0.0.0.0" || host == "::") {
        // One byte less than the buffer is offered, so a name cut short still ends in a zero.
        char name[256] = "";
        if (gethostname(name, sizeof name - 1) == 0 && name[0]) host = name;
    } else if (host.find(':') != std::string::npos) {
        // Brackets keep the colons of an IPv6 address apart from the one before the port: ::1
        // becomes [::1].
        host = "[" + host + "]";
    }
    return std::string(o.cert.empty() ? "http" : "https") + "://" + host + ":" +
           std::to_string(port) + "/";
}

int web_link_command(const WebOptions& o, const std::string& png_path) {
    // Port 0 would let the kernel choose, and the MAC needs the port the console really has.
    if (o.port == 0) {
        fprintf(stderr, "yarrow-console: --web-link needs the console's port in --web=\n");
        return 2;
    }
    // The token is read, never made: a new one would not be the console's.
    if (access(o.token_file.c_str(), F_OK) != 0) {
        fprintf(stderr,
                "yarrow-console: %s holds no token yet: start yarrow-console --web with it "
                "first\n",
                o.token_file.c_str());
        return 1;
    }
    std::string token, error;
    bool made = false;
    if (!web_token_load(o.token_file, &token, &made, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    std::string link = web_link_make(token, o.port, time(nullptr));
    if (link.empty()) {
        fprintf(stderr, "yarrow-console: the kernel gives no random bytes for a link\n");
        return 1;
    }
    if (!console_answers(o))
        fprintf(stderr,
                "yarrow-console: warning: no web console answers on %s port %d; the link works "
                "only with one that runs there now\n",
                o.address.c_str(), o.port);
    // The link goes after the #, a part browsers keep to themselves, so it is not in the page
    // request a server or proxy may log.
    std::string url = web_page_url(o, o.port) + "#link=" + link;
    long minutes = long(WEB_LINK_LIFETIME_S / 60);
    if (!png_path.empty()) {
        if (!web_qr_png(url, png_path, &error)) {
            fprintf(stderr, "yarrow-console: %s\n", error.c_str());
            return 1;
        }
        printf(
            "The sign-in link's QR code is in %s (mode 0600); it signs one browser in, "
            "within %ld minutes.\n",
            png_path.c_str(), minutes);
        return 0;
    }
    // Colour escapes are added only for a terminal; redirected output gets plain block characters.
    bool tty = isatty(1);
    std::string qr = web_qr_text(url, terminal_columns(), tty);
    if (qr.empty())
        printf("(The link is too long for a QR code this terminal's width.)\n");
    else
        fputs(qr.c_str(), stdout);
    printf("%s\nThe link signs one browser in, within %ld minutes.\n", url.c_str(), minutes);
    return 0;
}
