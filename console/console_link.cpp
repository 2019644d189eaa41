/*
 * Carries the console's end of a door's socket, along with the small text helpers the console
 * prints with. console_connect opens the socket, checks which user is at the other end and sends
 * the hello. console_link_greet then waits for the door's own hello and facts, using
 * console_link_read to move bytes into the link's reader, from which whole messages are taken.
 */
#include "console/console_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/cp437.h"
#include "platform/base/monotonic.h"

namespace {

constexpr int kHelloWaitMs = 2000;

}  // namespace

// Continues after short writes and interrupts, and on a full non-blocking descriptor waits in
// steps of 100 ms with no overall limit. On other errors it gives up without telling the caller.
void console_write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t w = write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) return;
        data += w;
        size -= size_t(w);
    }
}

void console_say(const std::string& text) {
    console_write_all(1, text.data(), text.size());
}

// Keeps control bytes from acting on the terminal: 27 becomes "^[" (27 + 64 is '[') and 127
// becomes "^?". Bytes from 128 up are replaced by their CP437 glyph.
std::string console_visible(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 32 || *p == 127) {
            out += '^';
            out += *p == 127 ? '?' : char(*p + '@');
        } else if (*p < 128) {
            out += char(*p);
        } else {
            const Cp437Glyph& g = cp437_glyph(*p);
            out.append(g.bytes, g.length);
        }
    }
    return out;
}

// Minutes do not roll over into hours: 3725 seconds give "62:05". An unset or future start gives
// "0:00".
std::string console_minutes_since(int64_t started) {
    int64_t s = time(nullptr) - started;
    if (started <= 0 || s < 0) s = 0;
    char buf[32];
    snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
             static_cast<long long>(s % 60));
    return buf;
}

bool console_another_users(int err) {
    return err == EACCES || err == EPERM;
}

std::unique_ptr<ConsoleLink> console_connect(const std::string& path, uint8_t role,
                                             std::string* error, int* err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (err) *err = 0;
    // The path needs room for its closing zero, so one that exactly fills sun_path is already too
    // long.
    if (path.size() >= sizeof addr.sun_path) {
        *error = path + ": name too long";
        if (err) *err = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = path + ": " + strerror(errno);
        if (err) *err = errno;
        if (fd >= 0) close(fd);
        return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Goes on only if the door runs as the same user or as root, or if this console is root.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != geteuid() && cred.uid != 0 && geteuid() != 0)) {
        *error = path + ": the door is user " + std::to_string(cred.uid) + "'s";
        if (err) *err = EPERM;
        close(fd);
        return nullptr;
    }
    auto link = std::make_unique<ConsoleLink>();
    link->peer_uid = cred.uid;
    link->fd = fd;
    link->path = path;
    AttachHello h;
    h.role = role;
    winsize ws;
    // Without a terminal on standard output, the hello keeps its default size.
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        h.rows = ws.ws_row;
        h.cols = ws.ws_col;
    }
    link->rows = h.rows;
    link->cols = h.cols;
    std::string msg;
    attach_put_hello(&msg, h);
    console_write_all(fd, msg.data(), msg.size());
    return link;
}

// True means the link still stands, not that bytes arrived; end of file or a real error gives
// false.
bool console_link_read(ConsoleLink* l) {
    uint8_t buf[16384];
    ssize_t r = read(l->fd, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (r <= 0) return false;
    attach_reader_feed(&l->in, buf, size_t(r));
    return true;
}

bool console_link_greet(ConsoleLink* l) {
    // The deadline is set once, so a door that sends a little at a time cannot extend it.
    int64_t until = pc_monotonic_us() + kHelloWaitMs * 1000;
    while (!(l->have_hello && l->have_facts)) {
        AttachMessage m;
        // Buffered messages are used up before polling, since one read may have brought both; poll
        // would not report bytes already taken.
        int got = attach_reader_next(&l->in, &m);
        if (got < 0) return false;
        if (got == 1) {
            if (m.type == ATTACH_HELLO) l->have_hello = attach_get_hello(m, &l->hello);
            if (m.type == ATTACH_FACTS) l->have_facts = attach_get_facts(m, &l->facts);
            continue;
        }
        int left = int((until - pc_monotonic_us()) / 1000);
        pollfd p = {l->fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0 || !console_link_read(l)) return false;
    }
    return true;
}

// Picks out the one difference in users that console_connect accepts from a console not run by
// root: a door run by root.
bool console_link_refused(const ConsoleLink& l) {
    return l.peer_uid == 0 && geteuid() != 0;
}
