// The web console's listening sockets, made here (not by lws) so that each
// binds exactly the address it is given, and the connections they accept:
// capped per address, and those not signed in in a pool of their own whose
// oldest makes room for a new one, before lws sees them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/web_state.h"
#include "platform/base/monotonic.h"

namespace {

constexpr size_t kMaxConnections = 400;  // all at once; the loop's descriptors stay below 512
constexpr size_t kMaxNotSignedIn = 256;  // of them not signed in
constexpr size_t kMaxPerAddress = 48;    // one address's connections
constexpr size_t kMaxNotSignedInPerAddress = 16;  // one address's not signed in
constexpr int kAcceptsAtOnce = 64;                // well below the pool of those not signed in

// What an errno of bind or listen says to a sysop.
std::string bind_error(int err) {
    switch (err) {
        case EADDRINUSE:
            return "address in use";
        case EADDRNOTAVAIL:
            return "no such address on this machine";
        case EACCES:
            return "permission denied (ports below 1024 need root or CAP_NET_BIND_SERVICE)";
        default:
            return strerror(err);
    }
}

bool parse_address(const std::string& text, sockaddr_storage* sa, socklen_t* len) {
    memset(sa, 0, sizeof *sa);
    auto* v4 = reinterpret_cast<sockaddr_in*>(sa);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(sa);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        *len = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        *len = sizeof *v6;
        return true;
    }
    return false;
}

// A listening socket on the address and port; -1 with *error.
int listen_on(const std::string& address, int port, std::string* error, int* bound_port) {
    sockaddr_storage sa;
    socklen_t len;
    if (!parse_address(address, &sa, &len)) {
        *error = "not an address";
        return -1;
    }
    bool v6 = sa.ss_family == AF_INET6;
    if (v6)
        reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(uint16_t(port));
    int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // [::] is IPv6 only: 0.0.0.0 is an address of its own.
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, 512) != 0) {
        *error = bind_error(errno);
        close(fd);
        return -1;
    }
    sockaddr_storage got;
    socklen_t got_len = sizeof got;
    getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
    *bound_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    return fd;
}

std::string peer_text(const sockaddr_storage& sa) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, text, sizeof text);
    else if (sa.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr, text,
                  sizeof text);
    std::string s = text[0] ? text : "unknown";
    if (s.compare(0, 7, "::ffff:") == 0) s = s.substr(7);
    return s;
}

// The connection that waited the longest without signing in, from the
// address when it is not empty; null when there is none.
lws* oldest_not_signed_in(WebServer* s, const std::string& address) {
    lws* oldest = nullptr;
    int64_t since = 0;
    for (auto& [wsi, c] : s->conns) {
        if (c.signed_in || c.closing || (!address.empty() && c.address != address)) continue;
        if (!oldest || c.since_us < since) {
            oldest = wsi;
            since = c.since_us;
        }
    }
    return oldest;
}

void end_connection(WebServer* s, lws* wsi) {
    s->conns[wsi].closing = true;
    lws_set_timeout(wsi, PENDING_TIMEOUT_AWAITING_PROXY_RESPONSE, LWS_TO_KILL_SYNC);
}

// Room for one more connection from the address; false when it is to be
// refused.
bool make_room(WebServer* s, const std::string& address) {
    // Behind a reverse proxy every browser comes from the proxy's address:
    // only the limits for all hold for it.
    bool proxy = !s->o.origins.empty() && web_is_loopback(address);
    size_t open = 0, mine = 0, mine_not_signed_in = 0, not_signed_in = 0;
    for (auto& [wsi, c] : s->conns) {
        if (c.closing) continue;
        ++open;
        if (!c.signed_in) ++not_signed_in;
        if (proxy || c.address != address) continue;
        ++mine;
        if (!c.signed_in) ++mine_not_signed_in;
    }
    if (mine >= kMaxPerAddress) return false;
    if (mine_not_signed_in >= kMaxNotSignedInPerAddress) {
        if (lws* old = oldest_not_signed_in(s, address)) end_connection(s, old);
        return true;
    }
    if (not_signed_in >= kMaxNotSignedIn || open >= kMaxConnections) {
        lws* old = oldest_not_signed_in(s, "");
        if (!old) return false;
        end_connection(s, old);
    }
    return true;
}

}  // namespace

bool web_listen_addresses(const std::string& address, std::vector<std::string>* out) {
    out->clear();
    if (address == "localhost") {
        *out = {"127.0.0.1", "::1"};
        return true;
    }
    sockaddr_storage sa;
    socklen_t len;
    if (!parse_address(address, &sa, &len)) return false;
    out->push_back(address);
    return true;
}

bool web_address_usable(const std::string& address) {
    std::vector<std::string> addresses;
    return web_listen_addresses(address, &addresses);
}

bool web_listen_open(WebServer* s, std::string* error) {
    std::vector<std::string> addresses;
    if (!web_listen_addresses(s->o.address, &addresses)) {
        *error = "cannot listen on " + s->o.address + ": not an IP address or localhost";
        return false;
    }
    int port = s->o.port;
    for (const std::string& a : addresses) {
        std::string why;
        int bound = 0;
        int fd = listen_on(a, port, &why, &bound);
        if (fd < 0) {
            *error = "cannot listen on " + a + " port " + std::to_string(port) + ": " + why;
            return false;
        }
        port = bound;  // localhost: the second address on the port the first got
        auto* l = new WebListener;
        l->fd = fd;
        l->address = a;
        l->port = bound;
        s->listeners.push_back(l);
    }
    return true;
}

void web_listen_accept(WebServer* s, WebListener* l) {
    // A few at a time: between them the loop reads what the connections
    // taken already sent, so that a flood of new ones does not push out a
    // browser's request before it is read.
    for (int taken = 0; taken < kAcceptsAtOnce; ++taken) {
        sockaddr_storage sa;
        socklen_t len = sizeof sa;
        int fd =
            accept4(l->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: all taken; EMFILE and the like: the next round
        }
        std::string address = peer_text(sa);
        if (!make_room(s, address)) {
            close(fd);
            web_refused(s, address, "a connection over its address's limit");
            continue;
        }
        // What lws does for the connections it accepts itself: no delay for
        // small writes (a key's echo), and a browser gone without a word
        // found by the kernel.
        int on = 1, idle = 600, every = 30, probes = 4;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &every, sizeof every);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        lws_sock_file_fd_type d;
        d.sockfd = fd;
        int type = LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | (s->tls ? LWS_ADOPT_ALLOW_SSL : 0);
        lws* wsi =
            lws_adopt_descriptor_vhost(s->vhost, lws_adoption_type(type), d, nullptr, nullptr);
        if (!wsi) continue;  // lws closed it
        WebConn& c = s->conns[wsi];
        c.address = address;
        c.since_us = pc_monotonic_us();
    }
}

void web_conn_signed_in(WebServer* s, lws* wsi) {
    auto it = s->conns.find(wsi);
    if (it != s->conns.end()) it->second.signed_in = true;
}

void web_conn_gone(WebServer* s, lws* wsi) {
    s->conns.erase(wsi);
}
