// The web console's server as its pieces share it: the records of one
// running server (its browsers, its links to the doors, its sign-ins) and
// the faces of the three protocols on its one lws context. web_http.cpp
// serves the page and the sign-in, web_browsers.cpp the browsers'
// WebSockets, web_doors.cpp the doors' sockets and the descriptors the
// loop watches; web_server.cpp makes the context and runs it. The server
// is the context's user data: every callback finds it through its wsi.
#pragma once

#include <libwebsockets.h>
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console/web_auth.h"
#include "console/web_bridge.h"
#include "console/web_link.h"
#include "console/web_server.h"
#include "platform/sysop/attach_proto.h"

constexpr size_t WEB_MAX_BODY = 256;  // a sign-in's body

enum WebFdKind { WEB_FD_DOOR, WEB_FD_SIGNALS, WEB_FD_FOLDER, WEB_FD_LISTEN };

struct WebBrowser;

// A descriptor the loop reads: its kind says what it is.
struct WebFd {
    WebFdKind kind;
    explicit WebFd(WebFdKind k) : kind(k) {}
};

struct WebDoorLink : WebFd {
    WebDoorLink() : WebFd(WEB_FD_DOOR) {}
    lws* wsi = nullptr;
    int fd = -1;
    std::string path;
    bool attach = false;
    WebBrowser* owner = nullptr;  // the browser an attached link serves
    AttachReader in;
    WebDoorView view;
    std::string out;  // for the door, not yet written
    bool closing = false;
    bool greeted = false;  // the door's hello came
};

// A listening socket of ours.
struct WebListener : WebFd {
    WebListener() : WebFd(WEB_FD_LISTEN) {}
    int fd = -1;
    std::string address;  // as bound
    int port = 0;
};

// A connection from a browser (HTTP, then perhaps a WebSocket).
struct WebConn {
    std::string address;
    int64_t since_us = 0;
    bool signed_in = false;  // it showed a valid session, or signed in
    bool closing = false;    // made room for another
    std::string session;     // the session (its id's digest) a WebSocket opened with
};

struct WebBrowser {
    lws* wsi = nullptr;
    std::string address;
    std::deque<WebOut> queue;
    size_t queued = 0;
    std::string rx;  // a command arriving in fragments
    int fragments = 0;
    WebDoorLink* door = nullptr;
    int node = -1;
    std::string host;   // of the attached door's folder
    AttachScreen sent;  // what the browser's screen shows
    bool sent_valid = false;
    bool screen_due = false;
    bool closing = false;
    int64_t last_rx_us = 0;
    std::string session;  // the session it opened with (its id's digest)
};

struct WebHttpSession {  // lws's per-connection memory for HTTP: zeroed, plain
    const WebAsset* asset;
    unsigned sent;
    bool post;
    unsigned body_size;
    char body[WEB_MAX_BODY];
};

struct WebServer {
    WebOptions o;
    const char* version = "";
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    bool tls = false;
    bool stop = false;
    std::string token;
    struct stat token_seen {};  // the token file as it was read
    WebSessions sessions;
    int port = 0;    // listened on: what a sign-in link is bound to
    WebLinks links;  // the one-time sign-in links taken
    std::string sessions_path;
    std::string cookie_name;  // of this console's port
    int64_t life_s = 0;       // a new session's
    WebRateLimit rate;
    std::map<std::string, WebDoorLink*> doors;  // watching links by socket path
    std::vector<WebBrowser*> browsers;
    std::vector<WebListener*> listeners;
    std::map<lws*, WebConn> conns;   // every browser connection, by its wsi
    int64_t refusals_minute_us = 0;  // the minute the refusals below are counted in
    int refusals_told = 0, refusals_untold = 0;
    WebFd signals{WEB_FD_SIGNALS}, folder{WEB_FD_FOLDER};
    DoorFolders folders;  // the doors' folders and their sockets' retries
    struct Timer {        // a timer on the loop, and its server
        lws_sorted_usec_list_t sul{};
        WebServer* server = nullptr;
    };
    Timer rescan;    // sockets to try again
    Timer refusals;  // the count of the minute's untold refusals
    Timer tick;      // the token file, and sessions that expire
};

// The server a connection belongs to.
WebServer* web_server_of(lws* wsi);

// A line of the console's log (stderr).
void web_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The connection's peer address (IPv4 without its ::ffff: prefix).
std::string web_peer(lws* wsi);
// A request header's value, "" when it has none.
std::string web_header(lws* wsi, lws_token_indexes t);

// The protocols' callbacks.
int web_http_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
int web_browsers_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
int web_doors_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

// A refusal, logged as a line of its own for the first few in a minute,
// and as a count of the others when the minute is over.
void web_refused(WebServer* s, const std::string& address, const char* what);

// Listening and accepting (web_listen.cpp).
// The addresses `address` stands for: itself when it is an IPv4 or IPv6
// address, 127.0.0.1 and ::1 for localhost; false for anything else.
bool web_listen_addresses(const std::string& address, std::vector<std::string>* out);
// A listening socket for each of them; false with *error, one line.
bool web_listen_open(WebServer* s, std::string* error);
// Takes the connections waiting on the listener.
void web_listen_accept(WebServer* s, WebListener* l);
// The connection showed a valid session or signed in: out of the pool of
// those that may be made to go.
void web_conn_signed_in(WebServer* s, lws* wsi);
// The connection's end.
void web_conn_gone(WebServer* s, lws* wsi);

// Sessions (web_http.cpp).
// The single way a browser is signed in, once it has been verified (the
// token, or a one-time link): a new session for the page's origin, kept on
// disk, and the reply that hands it over (204, its cookie and its key in
// the Yarrow-Key header). The result is the callback's.
int web_issue_session(WebServer* s, lws* wsi, const char* how);
// The token file changed (a new token) or sessions expired: what is kept
// is read again and the browsers of sessions gone are closed.
void web_sessions_check(WebServer* s);
// Ends the browsers whose session is no longer kept.
void web_browsers_close_ended(WebServer* s);

// Browsers.
void web_browser_send(WebBrowser* b, WebOut m);
void web_broadcast(WebServer* s, const WebOut& m);
// Writes the browser's next message; -1 when its connection is to end.
int web_browser_writable(WebBrowser* b);

// Doors.
// A link to the door's socket in the role, on the server's loop; null with
// *error when there is none.
WebDoorLink* web_link_open(WebServer* s, const std::string& path, uint8_t role, std::string* error);
void web_link_close(WebDoorLink* l);
void web_link_flush(WebDoorLink* l);
// Watching links to every door in the folders not linked yet; sockets that
// do not answer are tried again after the folders' backoff.
void web_doors_connect(WebServer* s);
// Puts the descriptor on the server's loop, read for its owner.
bool web_doors_adopt(WebServer* s, int fd, WebFd* owner);
