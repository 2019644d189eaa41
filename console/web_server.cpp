/*
 * Runs one libwebsockets service loop that serves the page's assets, takes sign-ins with a token,
 * and carries screens and keys between signed-in WebSockets and the doors' sockets. State is kept
 * in g and touched from that loop's callbacks, so there are no locks. A watching link to each door
 * feeds news to every browser, while attaching opens a second link that belongs to one browser.
 * Closing takes two steps: code marks an object as closing and asks for a writable callback, that
 * callback returns -1, and the close callback frees the object. The token, context and vhost must
 * exist before descriptors are adopted and doors are connected.
 */
#include "console/web_server.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console/web_auth.h"
#include "console/web_bridge.h"
#include "platform/base/monotonic.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/attach_proto.h"

namespace {

constexpr size_t kMaxBrowsers = 32;        // WebSockets at once; the quietest goes for a new one
constexpr size_t kMaxQueued = 512 * 1024;  // bytes waiting for a browser that does not read
constexpr int kMaxFragments = 64;          // pieces of one command from a browser
constexpr unsigned kMaxHttpConnections = 512;  // more wait in the kernel's backlog
constexpr size_t kMaxBody = 256;               // a sign-in's body
constexpr int kMaxRetries = 6;  // a socket that does not answer yet (its door starts)
constexpr auto kTooManyRequests = http_status(429);

// ---------------------------------------------------------------- state

enum FdKind { FD_DOOR, FD_SIGNALS, FD_FOLDER };

struct Browser;

// Common head of what the "yarrow-fd" protocol serves. The opaque pointer of such a connection is
// always stored as an Fd*, so on_fd can read kind first and cast to DoorLink only for FD_DOOR.
struct Fd {
    FdKind kind;
    explicit Fd(FdKind k) : kind(k) {}
};

// One connection to a door's socket, either watching (listed in g.doors) or attached (owned by a
// browser). It is made in link_open and deleted in door_closed, so a pointer to it stays good
// until lws reports the close.
struct DoorLink : Fd {
    DoorLink() : Fd(FD_DOOR) {}
    lws* wsi = nullptr;
    int fd = -1;
    std::string path;
    bool attach = false;
    // Null for a watching link, and also for an attached one whose browser has let go while the
    // close is still pending.
    Browser* owner = nullptr;  // the browser an attached link serves
    AttachReader in;
    WebDoorView view;
    std::string out;  // for the door, not yet written
    bool closing = false;
    bool greeted = false;  // the door's hello came
};

// One WebSocket client. It is made when the connection is established and deleted when lws reports
// it closed; door and DoorLink::owner point at each other and must be cleared together.
struct Browser {
    lws* wsi = nullptr;
    std::string address;
    std::deque<WebOut> queue;
    // Sum of the data sizes in queue; each push and pop must adjust it, because the limit on slow
    // readers is judged by it.
    size_t queued = 0;
    std::string rx;  // a command arriving in fragments
    // Counts the pieces of the command now in rx and goes back to 0 when the command is complete.
    int fragments = 0;
    DoorLink* door = nullptr;
    // The attached node, or -1 when there is none.
    int node = -1;
    AttachScreen sent;  // what the browser's screen shows
    // False makes the next frame a full one instead of a difference from sent, as a newly attached
    // door needs.
    bool sent_valid = false;
    // A flag rather than a queued frame, so many screen changes cost a slow browser one frame and
    // no queue space.
    bool screen_due = false;
    bool closing = false;
    int64_t last_rx_us = 0;
};

// No constructor runs for this memory, so members must stay plain types for which all zero bytes
// is a valid start.
struct HttpSession {  // lws's per-connection memory for HTTP: zeroed, plain
    const WebAsset* asset;
    // Bytes of asset already written; the next chunk starts here.
    unsigned sent;
    bool post;
    unsigned body_size;
    char body[kMaxBody];
};

struct Server {
    WebOptions o;
    const char* version = "";
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    bool tls = false;
    bool stop = false;
    std::string token;
    WebSessions sessions;
    WebRateLimit rate;
    // A link is entered here once it is open and leaves in door_closed, so a path found here is
    // not connected a second time.
    std::map<std::string, DoorLink*> doors;  // watching links by socket path
    std::map<std::string, int> retries;      // sockets that would not connect
    std::vector<Browser*> browsers;
    Fd signals{FD_SIGNALS}, folder{FD_FOLDER};
    int folder_fd = -1;
    // A single timer entry: scheduling it again moves the pending rescan instead of adding
    // another.
    lws_sorted_usec_list_t rescan{};
};
Server g;

// Writes one line to stderr; text beyond 511 characters is cut off.
void log_line(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fprintf(stderr, "yarrow-console: web: %s\n", text);
}

// Trailing newlines and spaces go, since log_line ends the line itself.
void on_lws_log(int, const char* line) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    log_line("libwebsockets: %s", s.c_str());
}

// The peer's address as text, used both in the log and as the key of the rate limit. Dropping the
// mapped prefix gives an IPv4 client the same key on IPv4 and dual sockets.
std::string peer(lws* wsi) {
    char buf[64] = "";
    lws_get_peer_simple(wsi, buf, sizeof buf);
    if (strncmp(buf, "::ffff:", 7) == 0) return buf + 7;  // IPv4 on a dual socket
    return buf[0] ? buf : "unknown";
}

// A request header's value, or an empty string when it is absent or cannot be copied; callers
// cannot tell these cases apart.
std::string header(lws* wsi, lws_token_indexes t) {
    int n = lws_hdr_total_length(wsi, t);
    if (n <= 0) return "";
    // One byte more than the value, because lws_hdr_copy also writes a terminating NUL; the resize
    // below takes it off again.
    std::string v(size_t(n) + 1, '\0');
    if (lws_hdr_copy(wsi, v.data(), n + 1, t) < 0) return "";
    v.resize(size_t(n));
    return v;
}

// ---------------------------------------------------------------- browsers

void browser_send(Browser* b, WebOut m) {
    // Once closing, nothing more is queued, so a stuck browser's memory stops growing while its
    // close is pending.
    if (b->closing) return;
    b->queued += m.data.size();
    b->queue.push_back(std::move(m));
    // Checked after the push, so the message that crosses the limit is still queued, but
    // browser_writable looks at closing first and ends the connection without sending it.
    if (b->queued > kMaxQueued) {
        log_line("%s does not read what it is sent; its connection ends", b->address.c_str());
        b->closing = true;
    }
    lws_callback_on_writable(b->wsi);
}

void broadcast(const WebOut& m) {
    for (Browser* b : g.browsers) browser_send(b, m);
}

// Only marks the link and asks for a writable callback, where on_fd returns -1. The link is not
// freed here, so callers may go on using the pointer after this returns.
void link_close(DoorLink* l) {
    if (l->closing) return;
    l->closing = true;
    lws_callback_on_writable(l->wsi);
}

// Writes as much of out as the socket takes now. What is left stays in out, and the writable
// callback calls this again.
void link_flush(DoorLink* l) {
    while (!l->out.empty()) {
        ssize_t w = write(l->fd, l->out.data(), l->out.size());
        if (w < 0 && errno == EINTR) continue;
        // The socket's buffer is full; this is no error, and the rest waits for the next writable
        // callback.
        if (w < 0 && errno == EAGAIN) break;
        if (w <= 0) {
            link_close(l);
            return;
        }
        l->out.erase(0, size_t(w));
    }
    if (!l->out.empty()) {
        // More than 64 KiB left over after a write means the door has stopped reading, so the link
        // ends rather than let out grow.
        if (l->out.size() > 64 * 1024) link_close(l);  // a door that takes no keys
        lws_callback_on_writable(l->wsi);
    }
}

// Unties the browser from its door and resets its screen state. With a null reason the browser is
// told nothing, which suits a switch to another door or a connection that is already gone.
void browser_detach(Browser* b, const char* why) {
    if (b->door) {
        // Cleared before the close is asked for: door_closed runs later, and by then the browser
        // may be deleted or attached elsewhere.
        b->door->owner = nullptr;
        link_close(b->door);
        b->door = nullptr;
    }
    if (b->node >= 0 && why) browser_send(b, {false, web_event_json("detached", b->node, why)});
    b->node = -1;
    b->sent_valid = false;
    b->screen_due = false;
}

void schedule_rescan(int64_t us);

// Connects to a door's socket, introduces this console in the given role and hands the descriptor
// to lws. On failure it returns null with error filled in; on success the caller must record the
// link in g.doors or tie it to a browser.
DoorLink* link_open(const std::string& path, uint8_t role, std::string* error) {
    int fd = attach_connect(path, error);
    if (fd < 0) return nullptr;
    AttachHello h;
    h.role = role;
    std::string msg;
    attach_put_hello(&msg, h);
    // The hello must go out whole: a short write counts as failure, since a door cannot make sense
    // of half a message. Only afterwards is the descriptor made non-blocking for the service loop.
    if (write(fd, msg.data(), msg.size()) != ssize_t(msg.size())) {
        *error = path + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    lws_sock_file_fd_type d;
    d.filefd = fd;
    lws* wsi =
        lws_adopt_descriptor_vhost(g.vhost, LWS_ADOPT_RAW_FILE_DESC, d, "yarrow-fd", nullptr);
    if (!wsi) {
        *error = "too many connections";
        close(fd);
        return nullptr;
    }
    auto* l = new DoorLink;
    l->wsi = wsi;
    l->fd = fd;
    l->path = path;
    l->attach = role == ATTACH_ROLE_ATTACH;
    // The cast to the base matters, because on_fd reads this pointer back as an Fd*. Until this
    // line runs, callbacks on the connection find a null pointer and do nothing.
    lws_set_opaque_user_data(wsi, static_cast<Fd*>(l));
    return l;
}

// Brings a new browser up to date: first the hello, then one message for each door whose facts are
// known and which has not ended. Later changes reach it through broadcast.
void send_welcome(Browser* b) {
    char hello[160];
    snprintf(hello, sizeof hello, "{\"t\":\"hello\",\"version\":\"%s\",\"shell\":%s,\"now\":%lld}",
             g.version, g.o.shell ? "true" : "false", static_cast<long long>(time(nullptr)));
    browser_send(b, {false, hello});
    for (auto& [path, l] : g.doors)
        if (l->view.have_facts && !l->view.ended)
            browser_send(b, {false, web_door_json(l->view.facts)});
}

// Carries out one parsed command. Keys, text and data for a browser without a door are dropped
// silently, as the door may have ended while they were on their way.
void command(Browser* b, const WebCommand& c) {
    switch (c.kind) {
        case WEB_CMD_PING:
            browser_send(b, {false, "{\"t\":\"pong\"}"});
            break;
        case WEB_CMD_DETACH:
            browser_detach(b, "Detached; the door runs on.");
            break;
        case WEB_CMD_ATTACH: {
            // The old door is let go first, so a browser holds at most one attached link. It also
            // clears sent_valid, which makes the new door's first frame a full one.
            browser_detach(b, nullptr);
            std::string path;
            for (auto& [p, l] : g.doors)
                if (l->view.have_facts && !l->view.ended && l->view.facts.node == c.node) path = p;
            std::string error;
            DoorLink* l = path.empty() ? nullptr : link_open(path, ATTACH_ROLE_ATTACH, &error);
            if (!l) {
                // The same answer serves for an unknown node and for a link that could not be
                // opened. It names the requested node, since b->node is already -1.
                browser_send(
                    b, {false, web_event_json("detached", c.node, "No door runs on that node.")});
                break;
            }
            l->owner = b;
            b->door = l;
            b->node = c.node;
            browser_send(b, {false, web_event_json("attached", c.node, nullptr)});
            break;
        }
        case WEB_CMD_KEY:
            if (!b->door) break;
            // The shell option is enforced here on the server, whatever the page chooses to send.
            if (c.key == WEB_SHELL_KEY && !g.o.shell) {
                browser_send(b, {false, web_event_json("note", b->node,
                                                       "The shell key works from the web only "
                                                       "with yarrow-console --web-shell.")});
                break;
            }
            attach_put_key(&b->door->out, c.key);
            link_flush(b->door);
            break;
        case WEB_CMD_TEXT: {
            if (!b->door) break;
            std::vector<uint16_t> keys;
            web_text_keys(c.data, &keys);
            // All keys are put into out first and flushed together, so a pasted text does not cost
            // one write per key.
            for (uint16_t k : keys) attach_put_key(&b->door->out, k);
            link_flush(b->door);
            break;
        }
        case WEB_CMD_DATA:
            // Raw bytes pass only while the door's view says it is in a shell and the shell option
            // is on; otherwise they are dropped.
            if (!b->door || !g.o.shell || !b->door->view.in_shell) break;
            attach_put_data(&b->door->out, reinterpret_cast<const uint8_t*>(c.data.data()),
                            c.data.size());
            link_flush(b->door);
            break;
    }
}

// Sends at most one message per call, as lws expects one write per writable callback, and asks for
// another call if more is due. Returns -1 when the connection is to end.
int browser_writable(Browser* b) {
    if (b->closing) {
        lws_close_reason(b->wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
        return -1;
    }
    WebOut m;
    // Queued messages go before the screen, so the browser hears "attached" before that door's
    // first frame.
    if (!b->queue.empty()) {
        m = std::move(b->queue.front());
        b->queue.pop_front();
        b->queued -= m.data.size();
    } else if (b->screen_due && b->door) {
        // However many changes came, one frame brings the browser up to date.
        const AttachScreen& now = b->door->view.screen;
        m = {true, web_screen_frame(b->sent_valid ? &b->sent : nullptr, now)};
        // Remembers what the browser now shows; the next frame is built against this copy, so it
        // must change only together with a frame that is sent.
        b->sent = now;
        b->sent_valid = true;
        b->screen_due = false;
    } else {
        return 0;
    }
    // lws puts the frame header into the LWS_PRE bytes in front of the payload, so that room must
    // belong to the buffer.
    std::string buf(LWS_PRE + m.data.size(), '\0');
    memcpy(buf.data() + LWS_PRE, m.data.data(), m.data.size());
    int n = lws_write(b->wsi, reinterpret_cast<unsigned char*>(buf.data()) + LWS_PRE, m.data.size(),
                      m.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
    if (n < int(m.data.size())) return -1;
    if (!b->queue.empty() || b->screen_due) lws_callback_on_writable(b->wsi);
    return 0;
}

int on_websocket(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    // lws keeps one Browser* per WebSocket as its session memory; it is null until the connection
    // is established and again after it is closed.
    Browser** slot = static_cast<Browser**>(user);
    Browser* b = slot ? *slot : nullptr;
    switch (reason) {
        case LWS_CALLBACK_ESTABLISHED: {
            // With 32 browsers connected, the one heard from longest ago is marked to close and
            // the new one is let in. The list can hold more than 32 for a moment, because the old
            // entry leaves it only in its own close callback.
            if (g.browsers.size() >= kMaxBrowsers) {
                Browser* quiet = *std::min_element(
                    g.browsers.begin(), g.browsers.end(),
                    [](Browser* x, Browser* y) { return x->last_rx_us < y->last_rx_us; });
                quiet->closing = true;
                lws_callback_on_writable(quiet->wsi);
            }
            b = new Browser;
            b->wsi = wsi;
            b->address = peer(wsi);
            b->last_rx_us = pc_monotonic_us();
            *slot = b;
            g.browsers.push_back(b);
            send_welcome(b);
            break;
        }
        case LWS_CALLBACK_RECEIVE: {
            if (!b) return -1;
            b->last_rx_us = pc_monotonic_us();
            // A command is a few bytes: a long one, or one in many pieces, is none.
            if (lws_frame_is_binary(wsi) ||
                b->rx.size() + len + lws_remaining_packet_payload(wsi) > WEB_MAX_COMMAND ||
                ++b->fragments > kMaxFragments) {
                log_line("%s sent what is no command; its connection ends", b->address.c_str());
                lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
                return -1;
            }
            b->rx.append(static_cast<const char*>(in), len);
            // The command is complete only when this is the last fragment and none of its payload
            // is outstanding; until then rx keeps growing.
            if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) break;
            b->fragments = 0;
            WebCommand c;
            bool ok =
                web_parse_command(reinterpret_cast<const uint8_t*>(b->rx.data()), b->rx.size(), &c);
            b->rx.clear();
            if (!ok) {
                log_line("%s sent what is no command; its connection ends", b->address.c_str());
                lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
                return -1;
            }
            command(b, c);
            break;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return b ? browser_writable(b) : -1;
        case LWS_CALLBACK_CLOSED:
            if (!b) break;
            // Must come before the delete, as the door's link still points at this browser. No
            // reason is given because nobody is left to read it.
            browser_detach(b, nullptr);
            g.browsers.erase(std::find(g.browsers.begin(), g.browsers.end(), b));
            delete b;
            *slot = nullptr;
            break;
        default:
            break;
    }
    return 0;
}

// ---------------------------------------------------------------- doors

void door_connect_all() {
    // Compares the sockets in the folder with the links already open and tries to connect the
    // missing ones. A failed socket is tried again later by timer, up to kMaxRetries times.
    std::vector<std::pair<int, std::string>> found = attach_list_sockets(g.o.attach_dir);
    // Built anew from the sockets found, so counts for paths that have vanished are forgotten.
    std::map<std::string, int> retries;
    int64_t next = -1;
    for (auto& [node, path] : found) {
        if (g.doors.count(path)) continue;
        int tried = g.retries.count(path) ? g.retries[path] : 0;
        if (tried >= kMaxRetries) {
            retries[path] = tried;  // a socket left behind: looked at again when the folder changes
            continue;
        }
        std::string error;
        DoorLink* l = link_open(path, ATTACH_ROLE_WATCH, &error);
        if (l) {
            g.doors[path] = l;
            continue;
        }
        retries[path] = tried + 1;
        // The wait doubles with each failure: 0.1 s after the first, 0.2 s after the second, 3.2 s
        // after the sixth. The earliest wait among the failed sockets sets the timer, and that
        // rescan tries the others again too.
        int64_t wait = 100000LL << tried;
        if (next < 0 || wait < next) next = wait;
    }
    g.retries = retries;
    if (next > 0) schedule_rescan(next);
}

void on_rescan(lws_sorted_usec_list_t*) {
    door_connect_all();
}

void schedule_rescan(int64_t us) {
    lws_sul_schedule(g.context, 0, &g.rescan, on_rescan, us);
}

// What the door sent; false when the link is to end.
bool door_read(DoorLink* l) {
    // Reads what is there, decodes the complete messages and passes the results on. A partial
    // message stays in l->in until more bytes come.
    uint8_t buf[16384];
    for (;;) {
        ssize_t r = read(l->fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) break;
        if (r <= 0) return false;
        attach_reader_feed(&l->in, buf, size_t(r));
        // A read that did not fill the buffer has most likely emptied the socket, which saves a
        // further call; anything left makes the descriptor readable again.
        if (size_t(r) < sizeof buf) break;
    }
    AttachMessage m;
    int got;
    std::vector<WebOut> out;
    while ((got = attach_reader_next(&l->in, &m)) == 1) {
        if (m.type == ATTACH_HELLO) l->greeted = true;
        if (!web_bridge_door(&l->view, m, l->attach, &out)) return false;
    }
    // A negative result means the stream cannot be decoded, so the link ends; 0 only means that no
    // complete message is left.
    if (got < 0) return false;
    for (auto& o : out) {
        // News from a watching link concerns every browser. What an attached link yields goes to
        // its owner alone, or nowhere if the browser has already let go.
        if (!l->attach)
            broadcast(o);
        else if (l->owner)
            browser_send(l->owner, std::move(o));
    }
    if (l->attach && l->owner && l->view.screen_changed) {
        l->view.screen_changed = false;
        Browser* b = l->owner;
        b->screen_due = true;
        // The echo of a key goes out in this pass when the browser's socket
        // takes it, not a poll round later.
        if (b->queue.empty() && !b->closing && !lws_send_pipe_choked(b->wsi)) {
            // This is the door's callback, so returning -1 from here would end the door's link.
            // The browser is marked instead and ends in its own writable callback.
            if (browser_writable(b) < 0) b->closing = true;
        }
        if (b->screen_due || b->closing) lws_callback_on_writable(b->wsi);
    }
    return !l->view.ended;
}

// Last stop of every door link, called from the close callback whatever ended it. It tells those
// concerned, removes the pointers to the link and frees it.
void door_closed(DoorLink* l) {
    if (l->attach) {
        if (Browser* b = l->owner) {
            b->door = nullptr;
            // The reasons are tested in this order because an ended door has a clear cause;
            // without one, a missing hello reads as a refusal and a hello as a lost connection.
            const char* why = l->view.ended ? "The door has ended."
                              : !l->greeted ? "The door did not let this console in."
                                            : "The connection to the door was lost.";
            if (b->node >= 0) browser_send(b, {false, web_event_json("detached", b->node, why)});
            b->node = -1;
            b->sent_valid = false;
        }
    } else {
        auto it = g.doors.find(l->path);
        // The entry goes only if it still belongs to this link, so that a newer link under the
        // same path is not dropped.
        if (it != g.doors.end() && it->second == l) g.doors.erase(it);
        // Browsers hear "gone" only about a door whose facts had come and which did not end in the
        // ordinary way.
        if (l->view.have_facts && !l->view.ended)
            broadcast({false, web_event_json("gone", l->view.facts.node, nullptr)});
    }
    delete l;
}

// ---------------------------------------------------------------- descriptors

int on_fd(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    Fd* f = static_cast<Fd*>(lws_get_opaque_user_data(wsi));
    if (!f) return 0;  // adoption's own callbacks come before the owner is set
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE:
            if (f->kind == FD_SIGNALS) {
                // The descriptor is read until it is empty. Cancelling the service then wakes the
                // loop in web_server_run, so it sees g.stop without waiting for other traffic.
                signalfd_siginfo si;
                while (read(lws_get_socket_fd(wsi), &si, sizeof si) == sizeof si) g.stop = true;
                lws_cancel_service(g.context);
                return 0;
            }
            if (f->kind == FD_FOLDER) {
                char buf[4096];
                // The events are drained unread: what exactly changed does not matter, because the
                // whole folder is listed again.
                while (read(g.folder_fd, buf, sizeof buf) > 0) {
                }
                g.retries.clear();  // the folder changed: every socket is worth another try
                door_connect_all();
                return 0;
            }
            return door_read(static_cast<DoorLink*>(f)) ? 0 : -1;
        case LWS_CALLBACK_RAW_WRITEABLE_FILE:
            if (f->kind != FD_DOOR) return 0;
            // This is where a link marked by link_close really ends; bytes still in out are not
            // sent.
            if (static_cast<DoorLink*>(f)->closing) return -1;
            link_flush(static_cast<DoorLink*>(f));
            return 0;
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            // Cleared first, so a later callback on this connection cannot reach a deleted link.
            lws_set_opaque_user_data(wsi, nullptr);
            if (f->kind == FD_DOOR) door_closed(static_cast<DoorLink*>(f));
            return 0;
        default:
            return 0;
    }
}

// Hands a descriptor that is no door to lws. The owner is a member of g and is not freed when the
// connection closes.
bool adopt(int fd, Fd* owner) {
    lws_sock_file_fd_type d;
    d.filefd = fd;
    lws* wsi =
        lws_adopt_descriptor_vhost(g.vhost, LWS_ADOPT_RAW_FILE_DESC, d, "yarrow-fd", nullptr);
    if (!wsi) return false;
    lws_set_opaque_user_data(wsi, owner);
    return true;
}

// ---------------------------------------------------------------- HTTP

int respond(lws* wsi, unsigned status, const char* type, size_t length,
            const std::string& cookie = "") {
    // All headers, the cookie included, must fit in 2048 bytes; each add call checks against end
    // and fails when there is no room.
    uint8_t buf[LWS_PRE + 2048];
    uint8_t *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    // The security headers below go on each reply built here. The content policy allows scripts,
    // styles, images and connections from this server only, so inline script in the page would not
    // run.
    if (lws_add_http_common_headers(wsi, status, type, length, &p, end)) return 1;
    static const char* const kHeaders[][2] = {
        {"cache-control:", "no-store"},
        {"x-content-type-options:", "nosniff"},
        {"referrer-policy:", "no-referrer"},
        {"content-security-policy:",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    };
    for (auto& h : kHeaders) {
        if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h[0]),
                                        reinterpret_cast<const unsigned char*>(h[1]),
                                        int(strlen(h[1])), &p, end))
            return 1;
    }
    if (!cookie.empty() &&
        lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_SET_COOKIE,
                                     reinterpret_cast<const unsigned char*>(cookie.data()),
                                     int(cookie.size()), &p, end))
        return 1;
    return lws_finalize_write_http_header(wsi, start, &p, end) ? 1 : 0;
}

// A reply with no body; -1 when the connection is to close.
int reply(lws* wsi, unsigned status, const std::string& cookie = "") {
    if (respond(wsi, status, "text/plain", 0, cookie)) return -1;
    // lws returns nonzero here when the connection cannot be kept for another request, which
    // becomes the -1 that closes it.
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// True when the address may try; a refusal is answered here.
bool rate_check(lws* wsi, const std::string& address, int* result) {
    int64_t wait;
    // Callers must return *result at once when this is false, since the reply has already been
    // sent.
    if (web_rate_allowed(&g.rate, address, pc_monotonic_us(), &wait)) return true;
    *result = reply(wsi, kTooManyRequests);
    return false;
}

// Counts a failure against the address and logs it. The block comes in microseconds, so 5000000 is
// logged as 5 s.
void failed(const std::string& address, const char* what) {
    int64_t block = web_rate_failed(&g.rate, address, pc_monotonic_us());
    if (block > 0)
        log_line("refused %s: %s; it waits %lld s", address.c_str(), what,
                 static_cast<long long>(block / 1000000));
    else
        log_line("refused %s: %s", address.c_str(), what);
}

// With required false, a request without an Origin header passes; one that names an origin must be
// allowed in either case.
bool origin_ok(lws* wsi, bool required) {
    std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
    if (origin.empty()) return !required;
    return web_origin_allowed(origin, header(wsi, WSI_TOKEN_HOST), g.o.origins);
}

// Judges a complete sign-in body. The rate limit comes first, so a blocked address learns nothing
// about its token, and the origin comes before the token, so another site's page cannot try one.
int sign_in(lws* wsi, HttpSession* s) {
    std::string address = peer(wsi);
    int result = 0;
    if (!rate_check(wsi, address, &result)) return result;
    if (!origin_ok(wsi, false)) {
        failed(address, "a sign-in from another site's page");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
    std::string given(s->body, s->body_size);
    // Trailing line ends and spaces are dropped, as they easily come along when a token is copied
    // or read from a file.
    while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' '))
        given.pop_back();
    if (!web_secret_equal(given.data(), given.size(), g.token.data(), g.token.size())) {
        failed(address, "a wrong token");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
    // Only a correct token clears the address's record; a failure afterwards to make a session
    // does not count against it.
    web_rate_passed(&g.rate, address);
    std::string id = web_session_new(&g.sessions);
    if (id.empty()) return reply(wsi, HTTP_STATUS_INTERNAL_SERVER_ERROR);
    log_line("%s signed in", address.c_str());
    return reply(wsi, HTTP_STATUS_NO_CONTENT, web_session_cookie(id, g.tls));
}

int on_http(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    HttpSession* s = static_cast<HttpSession*>(user);
    switch (reason) {
        case LWS_CALLBACK_HTTP: {
            std::string uri = static_cast<const char*>(in);
            bool post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
            if (uri == "/session" && post) {
                s->post = true;
                // Without a body no body callbacks would follow, so the request is judged at once;
                // otherwise the answer waits for the body's completion.
                std::string length = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
                if (length.empty() || length == "0") return sign_in(wsi, s);
                return 0;  // the body follows
            }
            if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
                return reply(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
            // Lets the page ask whether its cookie is still good: 204 for yes, 401 for no, without
            // a failure being counted.
            if (uri == "/session")
                return reply(wsi, web_session_valid(g.sessions, header(wsi, WSI_TOKEN_HTTP_COOKIE))
                                      ? HTTP_STATUS_NO_CONTENT
                                      : HTTP_STATUS_UNAUTHORIZED);
            const WebAsset* a = web_asset(uri == "/" ? "/index.html" : uri);
            if (!a) return reply(wsi, HTTP_STATUS_NOT_FOUND);
            // Only the headers go out now; asset and sent tell the writable callback what to send
            // next.
            s->asset = a;
            s->sent = 0;
            if (respond(wsi, HTTP_STATUS_OK, a->type, a->size)) return -1;
            lws_callback_on_writable(wsi);
            return 0;
        }
        case LWS_CALLBACK_HTTP_BODY:
            // Checked before the copy, so body cannot overflow. With 200 bytes held, a piece of 56
            // still fits and one of 57 ends the connection.
            if (s->body_size + len > sizeof s->body) {
                failed(peer(wsi), "a sign-in too long to be a token");
                return -1;
            }
            memcpy(s->body + s->body_size, in, len);
            s->body_size += unsigned(len);
            return 0;
        case LWS_CALLBACK_HTTP_BODY_COMPLETION:
            return s->post ? sign_in(wsi, s) : reply(wsi, HTTP_STATUS_BAD_REQUEST);
        case LWS_CALLBACK_HTTP_WRITEABLE: {
            if (!s->asset) return 0;
            uint8_t buf[LWS_PRE + 4096];
            // One chunk per callback: an asset of 10000 bytes goes out as 4096, 4096 and 1808, the
            // last marked final so that lws knows the reply is complete.
            unsigned n = std::min(4096u, s->asset->size - s->sent);
            memcpy(buf + LWS_PRE, s->asset->data + s->sent, n);
            s->sent += n;
            bool last = s->sent >= s->asset->size;
            if (lws_write(wsi, buf + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
                int(n))
                return -1;
            if (!last) {
                lws_callback_on_writable(wsi);
                return 0;
            }
            s->asset = nullptr;
            return lws_http_transaction_completed(wsi) ? -1 : 0;
        }
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
            // The WebSocket is the door's screen and keys: only for a signed-in
            // page of this server's own.
            std::string address = peer(wsi);
            int result = 0;
            if (!rate_check(wsi, address, &result)) return -1;
            const char* why = nullptr;
            // The cheap tests come first, and the first that fails gives the reason for the log.
            // Unlike a sign-in, the upgrade must carry an Origin header, which browsers send with
            // each WebSocket.
            if (!in || strcmp(static_cast<const char*>(in), "websocket") != 0)
                why = "an upgrade to what is no WebSocket";
            else if (!origin_ok(wsi, true))
                why = "a WebSocket from another site's page";
            else if (!web_session_valid(g.sessions, header(wsi, WSI_TOKEN_HTTP_COOKIE)))
                why = "a WebSocket without a signed-in session";
            // Returning 0 lets lws go on with the upgrade; on_websocket takes over from there.
            if (!why) return 0;
            failed(address, why);
            lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
            return -1;
        }
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}

// The order and names matter: lws gives plain HTTP to the first entry, the page asks for "yarrow",
// and adoption looks up "yarrow-fd". The sizes are the per-connection memory lws sets aside, and
// the empty entry ends the list.
const lws_protocols kProtocols[] = {
    {"http", on_http, sizeof(HttpSession), 0, 0, nullptr, 0},
    {"yarrow", on_websocket, sizeof(Browser*), 4096, 0, nullptr, 0},
    {"yarrow-fd", on_fd, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

int signals_fd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // The signals must be blocked, or they would take their default action instead of arriving
    // through the descriptor.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writing to a door that has closed its end then fails with an error that link_flush handles,
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// The host for the printed URL. A wildcard address is nothing a browser can open, so the machine's
// name stands in for it; an IPv6 address gets the brackets a URL needs.
std::string shown_host() {
    if (g.o.address == "0.0.0.0" || g.o.address == "::") {
        char name[256] = "";
        if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    }
    return g.o.address.find(':') != std::string::npos ? "[" + g.o.address + "]" : g.o.address;
}

}  // namespace

// Judges the text alone, without looking up a name, so any other name that leads to this machine
// counts as not loopback.
bool web_is_loopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.compare(0, 4, "127.") == 0;
}

int web_server_run(const WebOptions& o, const char* version) {
    // Copied into g because the callbacks have no other way to the options; g.o.address may then
    // differ from o.address, as the next lines show.
    g.o = o;
    g.version = version;
    g.tls = !o.cert.empty();
    if (g.o.address == "localhost") g.o.address = "127.0.0.1";
    bool made = false;
    std::string error;
    if (!web_token_load(o.token_file, &g.token, &made, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    if (!attach_prepare_dir(o.attach_dir, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    lws_set_log_level(LLL_ERR, on_lws_log);

    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = o.port;
    bool any = g.o.address == "0.0.0.0" || g.o.address == "::";
    // A null interface makes lws listen on every address. The pointer leads into g.o, which
    // outlives the context.
    info.iface = any ? nullptr : g.o.address.c_str();
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    // lws would otherwise open an IPv6 socket for the wildcard; "::" leaves IPv6 on.
    if (g.o.address == "0.0.0.0") info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    if (g.tls) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = o.cert.c_str();
        info.ssl_private_key_filepath = o.key.c_str();
        info.alpn = "http/1.1";
    }
    // What one connection may hold: 4 KiB of headers, made for each one
    // when it comes (at most 2 MiB for all), a few seconds for a slow client
    // to finish them, and a bound on connections.
    info.max_http_header_data = 4096;
    info.max_http_header_pool = kMaxHttpConnections;
    info.timeout_secs = 5;
    info.timeout_secs_ah_idle = 5;
    info.fd_limit_per_thread = kMaxHttpConnections;
    // A browser that went away without a word is found by the kernel.
    info.ka_time = 600;
    info.ka_probes = 4;
    info.ka_interval = 30;
    g.context = lws_create_context(&info);
    if (!g.context) {
        fprintf(stderr, "yarrow-console: cannot serve the web console on %s port %d\n",
                g.o.address.c_str(), o.port);
        return 1;
    }
    // "default" is the name lws gives the vhost it makes from info; the adopted descriptors are
    // attached to it.
    g.vhost = lws_get_vhost_by_name(g.context, "default");
    if (!g.vhost) {
        fprintf(stderr, "yarrow-console: cannot listen on %s port %d\n", g.o.address.c_str(),
                o.port);
        lws_context_destroy(g.context);
        return 1;
    }
    // Asked of lws rather than taken from the options, so the printed URL is right even when the
    // port was given as 0 and the system chose one.
    int port = lws_get_vhost_listen_port(g.vhost);

    int sig = signals_fd();
    // The watch starts before the first door_connect_all, so a door that appears between the two
    // is not missed. Attribute changes count as well, since a socket may become usable only once
    // its mode is set.
    g.folder_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (sig < 0 || g.folder_fd < 0 ||
        inotify_add_watch(g.folder_fd, o.attach_dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB) < 0 ||
        !adopt(sig, &g.signals) || !adopt(g.folder_fd, &g.folder)) {
        fprintf(stderr, "yarrow-console: cannot watch %s: %s\n", o.attach_dir.c_str(),
                strerror(errno));
        lws_context_destroy(g.context);
        return 1;
    }

    std::string url = std::string(g.tls ? "https" : "http") + "://" + shown_host() + ":" +
                      std::to_string(port) + "/";
    if (!g.tls && !web_is_loopback(g.o.address))
        printf(
            "Warning: --web-insecure: the token and the doors' screens cross the network "
            "unencrypted.\n");
    printf("The web console listens on %s port %d for the doors in %s.\n", g.o.address.c_str(),
           port, o.attach_dir.c_str());
    // The token goes to the sysop's terminal only, never to a log.
    if (isatty(1))
        printf("Open %s#token=%s\n", url.c_str(), g.token.c_str());
    else
        printf("Open %s and sign in with the token in %s\n", url.c_str(), o.token_file.c_str());
    if (made) printf("A new token was made and kept in %s.\n", o.token_file.c_str());
    // stdout is buffered when it is no terminal, and without this the lines could stay unseen for
    // as long as the server runs.
    fflush(stdout);

    door_connect_all();
    while (!g.stop)
        if (lws_service(g.context, 0) < 0) break;
    log_line("stopped");
    // Closes the connections still open; their close callbacks free the browsers and door links,
    // so g must still be intact here.
    lws_context_destroy(g.context);
    return 0;
}
