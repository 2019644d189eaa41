// The web console's links to the doors' console sockets, and the other
// descriptors its loop reads (the stop signals, the socket folder).
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/web_state.h"
#include "platform/base/monotonic.h"
#include "platform/sysop/attach_place.h"

namespace {

constexpr size_t kMaxDoorBacklog = 64 * 1024;  // keys waiting for a door that takes none

void on_rescan(lws_sorted_usec_list_t* sul) {
    web_doors_connect(reinterpret_cast<WebServer::Timer*>(sul)->server);
}

// The timer at the next retry the folders have due, or none.
void schedule_rescan(WebServer* s) {
    s->rescan.server = s;
    int64_t next = door_folders_next_us(s->folders);
    if (next < 0) {
        lws_sul_cancel(&s->rescan.sul);
        return;
    }
    int64_t left = next - pc_monotonic_us();
    lws_sul_schedule(s->context, 0, &s->rescan.sul, on_rescan, left < 1 ? 1 : left);
}

// The echo of a key goes out in this pass when the browser's socket takes
// it, not a poll round later.
void screen_to_owner(WebDoorLink* l) {
    l->view.screen_changed = false;
    WebBrowser* b = l->owner;
    b->screen_due = true;
    if (b->queue.empty() && !b->closing && !lws_send_pipe_choked(b->wsi)) {
        if (web_browser_writable(b) < 0) b->closing = true;
    }
    if (b->screen_due || b->closing) lws_callback_on_writable(b->wsi);
}

// What the door sent; false when the link is to end.
bool door_read(WebDoorLink* l) {
    uint8_t buf[16384];
    for (;;) {
        ssize_t r = read(l->fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) break;
        if (r <= 0) return false;
        attach_reader_feed(&l->in, buf, size_t(r));
        if (size_t(r) < sizeof buf) break;
    }
    AttachMessage m;
    int got;
    std::vector<WebOut> out;
    while ((got = attach_reader_next(&l->in, &m)) == 1) {
        if (m.type == ATTACH_HELLO && !l->greeted) {
            l->greeted = true;
            if (!l->attach) door_folders_answered(&web_server_of(l->wsi)->folders, l->path);
        }
        if (!web_bridge_door(&l->view, m, l->attach, &out)) return false;
    }
    if (got < 0) return false;
    for (auto& o : out) {
        if (!l->attach)
            web_broadcast(web_server_of(l->wsi), o);
        else if (l->owner)
            web_browser_send(l->owner, std::move(o));
    }
    if (l->attach && l->owner && l->view.screen_changed) screen_to_owner(l);
    return !l->view.ended;
}

void door_closed(WebServer* s, WebDoorLink* l) {
    if (l->attach) {
        if (WebBrowser* b = l->owner) {
            b->door = nullptr;
            const char* why = l->view.ended ? "The door has ended."
                              : !l->greeted ? "The door did not let this console in."
                                            : "The connection to the door was lost.";
            if (b->node >= 0)
                web_browser_send(b, {false, web_event_json("detached", b->node, why, b->host)});
            b->node = -1;
            b->sent_valid = false;
        }
    } else {
        auto it = s->doors.find(l->path);
        if (it != s->doors.end() && it->second == l) s->doors.erase(it);
        if (l->view.have_facts && !l->view.ended)
            web_broadcast(
                s, {false, web_event_json("gone", l->view.facts.node, nullptr, l->view.host)});
        // The socket is tried again later: a door behind a forward that is
        // not running yet, or one that ended (whose socket goes with it).
        door_folders_failed(&s->folders, l->path, pc_monotonic_us());
        schedule_rescan(s);
    }
    delete l;
}

// A read on one of the server's own descriptors; false when it is to close.
bool fd_readable(WebServer* s, lws* wsi, WebFd* f) {
    if (f->kind == WEB_FD_SIGNALS) {
        signalfd_siginfo si;
        while (read(lws_get_socket_fd(wsi), &si, sizeof si) == sizeof si) s->stop = true;
        lws_cancel_service(s->context);
        return true;
    }
    if (f->kind == WEB_FD_FOLDER) {
        door_folders_read_changes(&s->folders);  // every socket is worth another try
        web_doors_connect(s);
        return true;
    }
    if (f->kind == WEB_FD_LISTEN) {
        web_listen_accept(s, static_cast<WebListener*>(f));
        return true;
    }
    return door_read(static_cast<WebDoorLink*>(f));
}

lws* adopt_fd(WebServer* s, int fd) {
    lws_sock_file_fd_type d;
    d.filefd = fd;
    return lws_adopt_descriptor_vhost(s->vhost, LWS_ADOPT_RAW_FILE_DESC, d, "yarrow-fd", nullptr);
}

}  // namespace

void web_link_close(WebDoorLink* l) {
    if (l->closing) return;
    l->closing = true;
    lws_callback_on_writable(l->wsi);
}

void web_link_flush(WebDoorLink* l) {
    while (!l->out.empty()) {
        ssize_t w = write(l->fd, l->out.data(), l->out.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) break;
        if (w <= 0) {
            web_link_close(l);
            return;
        }
        l->out.erase(0, size_t(w));
    }
    if (!l->out.empty()) {
        if (l->out.size() > kMaxDoorBacklog) web_link_close(l);
        lws_callback_on_writable(l->wsi);
    }
}

WebDoorLink* web_link_open(WebServer* s, const std::string& path, uint8_t role,
                           std::string* error) {
    int fd = attach_connect(path, error);
    if (fd < 0) return nullptr;
    AttachHello h;
    h.role = role;
    h.client = ATTACH_CLIENT_WEB;  // a page the sysop answers here is answered from the web
    std::string msg;
    attach_put_hello(&msg, h);
    if (write(fd, msg.data(), msg.size()) != ssize_t(msg.size())) {
        *error = path + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    lws* wsi = adopt_fd(s, fd);
    if (!wsi) {
        *error = "too many connections";
        close(fd);
        return nullptr;
    }
    auto* l = new WebDoorLink;
    l->wsi = wsi;
    l->fd = fd;
    l->path = path;
    l->attach = role == ATTACH_ROLE_ATTACH;
    lws_set_opaque_user_data(wsi, static_cast<WebFd*>(l));
    return l;
}

void web_doors_connect(WebServer* s) {
    std::vector<std::string> live;
    for (auto& [path, l] : s->doors) live.push_back(path);
    int64_t now = pc_monotonic_us();
    for (const DoorSocket& d : door_folders_due(&s->folders, live, now)) {
        std::string error;
        WebDoorLink* l = web_link_open(s, d.path, ATTACH_ROLE_WATCH, &error);
        if (!l) {
            door_folders_failed(&s->folders, d.path, now);
            continue;
        }
        l->view.host = d.host;
        s->doors[d.path] = l;
    }
    schedule_rescan(s);
}

bool web_doors_adopt(WebServer* s, int fd, WebFd* owner) {
    lws* wsi = adopt_fd(s, fd);
    if (!wsi) return false;
    lws_set_opaque_user_data(wsi, owner);
    return true;
}

int web_doors_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    WebFd* f = static_cast<WebFd*>(lws_get_opaque_user_data(wsi));
    if (!f) return 0;  // adoption's own callbacks come before the owner is set
    WebServer* s = web_server_of(wsi);
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE:
            return fd_readable(s, wsi, f) ? 0 : -1;
        case LWS_CALLBACK_RAW_WRITEABLE_FILE:
            if (f->kind != WEB_FD_DOOR) return 0;
            if (static_cast<WebDoorLink*>(f)->closing) return -1;
            web_link_flush(static_cast<WebDoorLink*>(f));
            return 0;
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            lws_set_opaque_user_data(wsi, nullptr);
            if (f->kind == WEB_FD_DOOR) door_closed(s, static_cast<WebDoorLink*>(f));
            return 0;
        default:
            return 0;
    }
}
