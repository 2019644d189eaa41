// The browsers' WebSockets: the list of doors, an attached door's screen
// and the sysop's keys for it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/web_state.h"
#include "platform/base/monotonic.h"
#include "platform/sysop/history.h"

namespace {

constexpr size_t kMaxBrowsers = 32;        // WebSockets at once; the quietest goes for a new one
constexpr size_t kMaxQueued = 512 * 1024;  // bytes waiting for a browser that does not read
constexpr int kMaxFragments = 64;          // pieces of one command from a browser

// Ends the attachment, if there is one, and puts the browser back on the list. A null reason does
// it silently, for a new attach or a connection that has closed. The owner is cleared first so
// that the link no longer points at a browser that may be about to be deleted.
void browser_detach(WebBrowser* b, const char* why) {
    if (b->door) {
        b->door->owner = nullptr;
        web_link_close(b->door);
        b->door = nullptr;
    }
    if (b->node >= 0 && why)
        web_browser_send(b, {false, web_event_json("detached", b->node, why, b->host)});
    b->node = -1;
    b->host.clear();
    // The next door's first frame must be drawn from the blank screen, not as a difference from
    // this door's.
    b->sent_valid = false;
    b->screen_due = false;
}

// The History view's rows: the last 30 days, at most so many.
constexpr int kHistoryDays = 30, kHistoryRows = 500;

void send_history(WebServer* s, WebBrowser* b) {
    if (s->o.page_history.empty()) return;
    HistoryQuery q;
    // Widened before multiplying; 30 days are 2592000 seconds.
    q.since = int64_t(time(nullptr)) - int64_t(kHistoryDays) * 86400;
    q.limit = kHistoryRows;
    std::vector<HistoryRow> rows;
    std::string error, out = "{\"t\":\"history\",\"rows\":[";
    // A file no door has written yet is an empty history.
    if (!history_read(s->o.page_history, q, &rows, &error) &&
        access(s->o.page_history.c_str(), F_OK) == 0)
        out = "{\"t\":\"history\",\"error\":" + web_json_text(error.c_str()) + ",\"rows\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ',';
        out += history_json(rows[i]);
    }
    web_browser_send(b, {false, out + "]}"});
}

// The greeting is queued ahead of the doors, so the browser knows the server's settings before it
// gets a door. Doors without facts yet, or already ended, are left out.
void send_welcome(WebServer* s, WebBrowser* b) {
    char hello[192];
    snprintf(hello, sizeof hello,
             "{\"t\":\"hello\",\"version\":\"%s\",\"shell\":%s,\"history\":%s,\"now\":%lld}",
             s->version, s->o.shell ? "true" : "false",
             s->o.page_history.empty() ? "false" : "true", static_cast<long long>(time(nullptr)));
    web_browser_send(b, {false, hello});
    for (auto& [path, l] : s->doors)
        if (l->view.have_facts && !l->view.ended)
            web_browser_send(b, {false, web_door_json(l->view.facts, l->view.host)});
    // A browser that comes is a sysop asking: sockets that did not answer
    // are tried again at once.
    door_folders_ask(&s->folders);
    web_doors_connect(s);
}

// Lets go of the old door before looking for the new one, so a failed attach leaves the browser on
// the list. With no host given, any host's door on that node matches, and the last match in the
// map is taken. The attachment is a link of its own, opened on the path of the watched door.
void attach_node(WebServer* s, WebBrowser* b, const std::string& host, int node) {
    browser_detach(b, nullptr);
    std::string path, found_host;
    for (auto& [p, l] : s->doors)
        if (l->view.have_facts && !l->view.ended && l->view.facts.node == node &&
            (host.empty() || l->view.host == host)) {
            path = p;
            found_host = l->view.host;
        }
    std::string error;
    WebDoorLink* l = path.empty() ? nullptr : web_link_open(s, path, ATTACH_ROLE_ATTACH, &error);
    if (!l) {
        web_browser_send(
            b, {false, web_event_json("detached", node, "No door runs on that node.", host)});
        return;
    }
    l->owner = b;
    l->view.host = found_host;
    b->door = l;
    b->node = node;
    b->host = found_host;
    web_browser_send(b, {false, web_event_json("attached", node, nullptr, found_host)});
}

void command(WebServer* s, WebBrowser* b, const WebCommand& c) {
    switch (c.kind) {
        case WEB_CMD_PING:
            web_browser_send(b, {false, "{\"t\":\"pong\"}"});
            break;
        case WEB_CMD_HISTORY:
            send_history(s, b);
            break;
        case WEB_CMD_DETACH:
            browser_detach(b, "Detached; the door runs on.");
            break;
        case WEB_CMD_ATTACH:
            attach_node(s, b, c.host, c.node);
            break;
        case WEB_CMD_KEY:
            if (!b->door) break;
            // Stopped here, before the key reaches the door; other keys pass whatever the setting.
            if (c.key == WEB_SHELL_KEY && !s->o.shell) {
                web_browser_send(b, {false, web_event_json("note", b->node,
                                                           "The shell key works from the web only "
                                                           "with yarrow-console --web-shell.",
                                                           b->host)});
                break;
            }
            attach_put_key(&b->door->out, c.key);
            web_link_flush(b->door);
            break;
        case WEB_CMD_TEXT: {
            if (!b->door) break;
            std::vector<uint16_t> keys;
            web_text_keys(c.data, &keys);
            // All the keys are put in the link's buffer first and flushed once, in the order
            // typed.
            for (uint16_t k : keys) attach_put_key(&b->door->out, k);
            web_link_flush(b->door);
            break;
        }
        case WEB_CMD_DATA:
            // Bytes go through only while the door has reported an open shell on this link and the
            // server permits shells; otherwise they are dropped silently.
            if (!b->door || !s->o.shell || !b->door->view.in_shell) break;
            attach_put_data(&b->door->out, reinterpret_cast<const uint8_t*>(c.data.data()),
                            c.data.size());
            web_link_flush(b->door);
            break;
    }
}

WebBrowser* browser_new(WebServer* s, lws* wsi) {
    if (s->browsers.size() >= kMaxBrowsers) {
        WebBrowser* quiet = *std::min_element(
            s->browsers.begin(), s->browsers.end(),
            [](WebBrowser* x, WebBrowser* y) { return x->last_rx_us < y->last_rx_us; });
        // Only marked here: the browser stays in the list until its close callback deletes it, so
        // the list can briefly exceed kMaxBrowsers.
        quiet->closing = true;
        lws_callback_on_writable(quiet->wsi);
    }
    auto* b = new WebBrowser;
    b->wsi = wsi;
    b->address = web_peer(wsi);
    b->last_rx_us = pc_monotonic_us();
    auto conn = s->conns.find(wsi);
    // Kept so that web_browsers_close_ended can tell when the session behind this WebSocket is
    // gone.
    if (conn != s->conns.end()) b->session = conn->second.session;
    s->browsers.push_back(b);
    send_welcome(s, b);
    return b;
}

int refuse_command(lws* wsi, WebBrowser* b) {
    web_log("%s sent what is no command; its connection ends", b->address.c_str());
    lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
    return -1;
}

// A piece of a command; -1 when the connection is to end.
int browser_receive(WebServer* s, lws* wsi, WebBrowser* b, const void* in, size_t len) {
    // Each piece counts as activity; browser_new compares these times to choose which browser
    // goes.
    b->last_rx_us = pc_monotonic_us();
    // A command is a few bytes: a long one, or one in many pieces, is none.
    if (lws_frame_is_binary(wsi) ||
        b->rx.size() + len + lws_remaining_packet_payload(wsi) > WEB_MAX_COMMAND ||
        ++b->fragments > kMaxFragments)
        return refuse_command(wsi, b);
    // The check above also counts the part of the frame still to come, so a frame of 5000 bytes is
    // refused at its first piece and rx stays within WEB_MAX_COMMAND.
    b->rx.append(static_cast<const char*>(in), len);
    // A message can span several frames, and one frame can arrive in several calls. The command is
    // whole only at the final frame with none of its payload outstanding.
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
    b->fragments = 0;
    WebCommand c;
    bool ok = web_parse_command(reinterpret_cast<const uint8_t*>(b->rx.data()), b->rx.size(), &c);
    b->rx.clear();
    if (!ok) return refuse_command(wsi, b);
    command(s, b, c);
    return 0;
}

}  // namespace

// Queues the message and asks for a writable callback; the writing is done in
// web_browser_writable. Once the browser is closing, new messages are dropped.
void web_browser_send(WebBrowser* b, WebOut m) {
    if (b->closing) return;
    b->queued += m.data.size();
    b->queue.push_back(std::move(m));
    // The message that crosses the limit stays queued but is not sent, because the writable
    // callback looks at closing first.
    if (b->queued > kMaxQueued) {
        web_log("%s does not read what it is sent; its connection ends", b->address.c_str());
        b->closing = true;
    }
    lws_callback_on_writable(b->wsi);
}

// Closes the WebSockets whose session is no longer in the list, so ending a session also ends the
// pages already connected with it.
void web_browsers_close_ended(WebServer* s) {
    for (WebBrowser* b : s->browsers) {
        bool kept = false;
        for (const WebSession& e : s->sessions.list) kept |= e.id_hash == b->session;
        if (kept || b->closing) continue;
        b->closing = true;
        lws_callback_on_writable(b->wsi);
    }
}

void web_broadcast(WebServer* s, const WebOut& m) {
    for (WebBrowser* b : s->browsers) web_browser_send(b, m);
}

// Sends at most one message per call, as libwebsockets expects one write for each writable
// callback. Queued messages go before a due screen, so "attached" reaches the browser ahead of the
// door's first screen.
int web_browser_writable(WebBrowser* b) {
    if (b->closing) {
        lws_close_reason(b->wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
        return -1;
    }
    WebOut m;
    if (!b->queue.empty()) {
        m = std::move(b->queue.front());
        b->queue.pop_front();
        b->queued -= m.data.size();
    } else if (b->screen_due && b->door) {
        // However many changes came, one frame brings the browser up to date.
        const AttachScreen& now = b->door->view.screen;
        m = {true, web_screen_frame(b->sent_valid ? &b->sent : nullptr, now)};
        b->sent = now;
        b->sent_valid = true;
        b->screen_due = false;
    } else {
        return 0;
    }
    // lws_write puts the frame header in the LWS_PRE bytes before the payload, so they must belong
    // to the buffer.
    std::string buf(LWS_PRE + m.data.size(), '\0');
    memcpy(buf.data() + LWS_PRE, m.data.data(), m.data.size());
    int n = lws_write(b->wsi, reinterpret_cast<unsigned char*>(buf.data()) + LWS_PRE, m.data.size(),
                      m.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
    if (n < int(m.data.size())) return -1;
    // Whatever still waits needs another callback, since only one message went out.
    if (!b->queue.empty() || b->screen_due) lws_callback_on_writable(b->wsi);
    return 0;
}

int web_browsers_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    WebBrowser** slot = static_cast<WebBrowser**>(user);
    // The per-connection user space holds just a pointer, set when the WebSocket is established
    // and cleared when it closes; other callbacks may come without one.
    WebBrowser* b = slot ? *slot : nullptr;
    WebServer* s = web_server_of(wsi);
    switch (reason) {
        case LWS_CALLBACK_ESTABLISHED:
            *slot = browser_new(s, wsi);
            break;
        case LWS_CALLBACK_RECEIVE:
            if (!b) return -1;
            return browser_receive(s, wsi, b, in, len);
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return b ? web_browser_writable(b) : -1;
        case LWS_CALLBACK_CLOSED:
            if (!b) break;
            // The door's link has to drop its owner before the browser is deleted. No reason is
            // passed, as there is nobody left to tell.
            browser_detach(b, nullptr);
            s->browsers.erase(std::find(s->browsers.begin(), s->browsers.end(), b));
            delete b;
            *slot = nullptr;
            break;
        // Comes for plain HTTP connections too, which have no WebSocket close callback.
        case LWS_CALLBACK_WSI_DESTROY:
            web_conn_gone(s, wsi);
            break;
        default:
            break;
    }
    return 0;
}
