// The web console's HTTP: the page's files, the sign-in with the token,
// and the checks before a connection becomes a WebSocket.
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "console/web_state.h"
#include "platform/base/monotonic.h"

namespace {

constexpr auto kTooManyRequests = http_status(429);

int respond(lws* wsi, unsigned status, const char* type, size_t length,
            const std::string& cookie = "", const std::string& key = "") {
    uint8_t buf[LWS_PRE + 2048];
    uint8_t *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    if (lws_add_http_common_headers(wsi, status, type, length, &p, end)) return 1;
    static const char* const kHeaders[][2] = {
        {"cache-control:", "no-store"},
        {"x-content-type-options:", "nosniff"},
        {"referrer-policy:", "no-referrer"},
        {"content-security-policy:",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src 'self'; manifest-src 'self'; worker-src 'self'; frame-ancestors 'none'; "
         "base-uri 'none'; form-action 'none'"},
    };
    for (auto& h : kHeaders) {
        if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h[0]),
                                        reinterpret_cast<const unsigned char*>(h[1]),
                                        int(strlen(h[1])), &p, end))
            return 1;
    }
    if (web_server_of(wsi)->tls) {
        static const char kHsts[] = "max-age=31536000";
        if (lws_add_http_header_by_name(
                wsi, reinterpret_cast<const unsigned char*>("strict-transport-security:"),
                reinterpret_cast<const unsigned char*>(kHsts), int(strlen(kHsts)), &p, end))
            return 1;
    }
    if (!key.empty() &&
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("yarrow-key:"),
                                    reinterpret_cast<const unsigned char*>(key.data()),
                                    int(key.size()), &p, end))
        return 1;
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
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The address a limit falls on: behind a reverse proxy (--web-origin, and
// the connection from loopback) the browser's own, as the proxy adds it
// last to X-Forwarded-For; else the connection's.
std::string client_address(WebServer* s, lws* wsi) {
    std::string peer = web_peer(wsi);
    if (s->o.origins.empty() || !web_is_loopback(peer)) return peer;
    std::string forwarded = web_header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
    size_t comma = forwarded.rfind(',');
    std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
    while (!last.empty() && last.front() == ' ') last.erase(0, 1);
    while (!last.empty() && last.back() == ' ') last.pop_back();
    return last.empty() || last.size() > 64 ? peer : last;
}

// True when the address may try; a refusal is answered here.
bool rate_check(WebServer* s, lws* wsi, const std::string& address, int* result) {
    int64_t wait;
    if (web_rate_allowed(&s->rate, address, pc_monotonic_us(), &wait)) return true;
    *result = reply(wsi, kTooManyRequests);
    return false;
}

void failed(WebServer* s, const std::string& address, const char* what) {
    int64_t block = web_rate_failed(&s->rate, address, pc_monotonic_us());
    if (block <= 0) {
        web_refused(s, address, what);
        return;
    }
    std::string text = std::string(what) + "; it waits " + std::to_string(block / 1000000) + " s";
    web_refused(s, address, text.c_str());
}

bool origin_ok(WebServer* s, lws* wsi, bool required) {
    std::string origin = web_header(wsi, WSI_TOKEN_ORIGIN);
    if (origin.empty()) return !required;
    return web_origin_allowed(origin, web_header(wsi, WSI_TOKEN_HOST), s->o.origins);
}

// The origin of the page a request comes from: its Origin, or for a client
// that sends none, this server as the Host names it.
std::string page_origin(WebServer* s, lws* wsi) {
    std::string origin = web_header(wsi, WSI_TOKEN_ORIGIN);
    if (!origin.empty()) return origin;
    return std::string(s->tls ? "https://" : "http://") + web_header(wsi, WSI_TOKEN_HOST);
}

// The key a page shows: "Authorization: Bearer KEY" on a request, the
// subprotocol "key.KEY" beside "yarrow" on a WebSocket.
std::string shown_key(lws* wsi) {
    std::string auth = web_header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
    if (auth.compare(0, 7, "Bearer ") == 0) return auth.substr(7);
    std::string protocols = web_header(wsi, WSI_TOKEN_PROTOCOL);
    size_t at = 0;
    while (at < protocols.size()) {
        size_t end = protocols.find(',', at);
        if (end == std::string::npos) end = protocols.size();
        std::string p = protocols.substr(at, end - at);
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (p.compare(0, 4, "key.") == 0) return p.substr(4);
        at = end + 1;
    }
    return "";
}

// The session the request shows (cookie, key, origin), or -1.
int shown_session(WebServer* s, lws* wsi) {
    web_sessions_check(s);
    return web_session_find(s->sessions, web_header(wsi, WSI_TOKEN_HTTP_COOKIE),
                            s->cookie_name.c_str(), shown_key(wsi), page_origin(s, wsi),
                            int64_t(time(nullptr)));
}

void save_sessions(WebServer* s) {
    std::string error;
    if (!web_sessions_save(s->sessions_path, s->sessions, &error))
        web_log("the sessions are not kept: %s", error.c_str());
}

int sign_in(WebServer* s, lws* wsi, WebHttpSession* h) {
    std::string address = client_address(s, wsi);
    // A page of another site cannot sign in; it is not the sign-in's
    // address that sends it (the sysop's own browser may), so it is not
    // counted against that address.
    if (!origin_ok(s, wsi, false)) {
        web_refused(s, address, "a sign-in from another site's page");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
    int result = 0;
    if (!rate_check(s, wsi, address, &result)) return result;
    std::string given(h->body, h->body_size);
    while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' '))
        given.pop_back();
    // A one-time link from yarrow-console --web-link, or the token itself.
    size_t prefix = strlen(WEB_LINK_PREFIX);
    bool by_link = given.compare(0, prefix, WEB_LINK_PREFIX) == 0;
    if (by_link) {
        WebLinkVerdict v =
            web_link_take(&s->links, s->token, s->port, given.substr(prefix), time(nullptr));
        if (v != WEB_LINK_OK) {
            failed(s, address, web_link_refusal(v));
            return reply(wsi, HTTP_STATUS_FORBIDDEN);
        }
    } else if (!web_secret_equal(given.data(), given.size(), s->token.data(), s->token.size())) {
        failed(s, address, "a wrong token");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
    web_rate_passed(&s->rate, address);
    return web_issue_session(s, wsi, by_link ? "signed in with a one-time link" : "signed in");
}

// POST /logout: the session shown ends, and its browsers with it.
int sign_out(WebServer* s, lws* wsi) {
    int i = shown_session(s, wsi);
    if (i < 0 || !origin_ok(s, wsi, false)) return reply(wsi, HTTP_STATUS_UNAUTHORIZED);
    s->sessions.list.erase(s->sessions.list.begin() + i);
    save_sessions(s);
    web_browsers_close_ended(s);
    web_log("%s signed out", client_address(s, wsi).c_str());
    return reply(wsi, HTTP_STATUS_NO_CONTENT, web_session_cookie(s->cookie_name, "", 0, s->tls));
}

// The host of a Host header or of an origin's authority, lower case,
// without its port or an IPv6 address's brackets.
std::string host_name(std::string authority) {
    for (char& c : authority)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        return close == std::string::npos ? "" : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// The request is for one of the names this console is reached by: an
// address, localhost, this machine's name, a --web-origin's host. A name
// of someone else's that was made to point here (DNS rebinding) is not.
bool host_ok(WebServer* s, lws* wsi) {
    std::string host = host_name(web_header(wsi, WSI_TOKEN_HOST));
    if (host.empty()) return false;
    unsigned char buf[sizeof(in6_addr)];
    if (host == "localhost" || inet_pton(AF_INET, host.c_str(), buf) == 1 ||
        inet_pton(AF_INET6, host.c_str(), buf) == 1)
        return true;
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && host == host_name(name)) return true;
    for (const std::string& o : s->o.origins) {
        size_t scheme = o.find("://");
        if (scheme != std::string::npos && host_name(o.substr(scheme + 3)) == host) return true;
    }
    return false;
}

// A request's headers have come.
int request(WebServer* s, lws* wsi, WebHttpSession* h, const std::string& uri) {
    if (!host_ok(s, wsi)) {
        web_refused(s, client_address(s, wsi), "a request for a name that is not this console's");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
    bool post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
    if (uri == "/logout" && post) return sign_out(s, wsi);
    if (uri == "/session" && post) {
        h->post = true;
        std::string length = web_header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
        if (length.empty() || length == "0") return sign_in(s, wsi, h);
        return 0;  // the body follows
    }
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return reply(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
    if (uri == "/session") {
        if (shown_session(s, wsi) < 0) return reply(wsi, HTTP_STATUS_UNAUTHORIZED);
        web_conn_signed_in(s, wsi);
        return reply(wsi, HTTP_STATUS_NO_CONTENT);
    }
    const WebAsset* a = web_asset(uri == "/" ? "/index.html" : uri);
    if (!a) return reply(wsi, HTTP_STATUS_NOT_FOUND);
    h->asset = a;
    h->sent = 0;
    if (respond(wsi, HTTP_STATUS_OK, a->type, a->size)) return -1;
    lws_callback_on_writable(wsi);
    return 0;
}

// The next piece of a file of the page.
int asset_writable(lws* wsi, WebHttpSession* h) {
    if (!h->asset) return 0;
    uint8_t buf[LWS_PRE + 4096];
    unsigned n = std::min(4096u, h->asset->size - h->sent);
    memcpy(buf + LWS_PRE, h->asset->data + h->sent, n);
    h->sent += n;
    bool last = h->sent >= h->asset->size;
    if (lws_write(wsi, buf + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != int(n))
        return -1;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    h->asset = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The WebSocket is the door's screen and keys: only for a signed-in page of
// this server's own. A valid session is never slowed; a refusal of a page
// of another site is not counted against the address (a browser sends it
// on that site's behalf).
int confirm_upgrade(WebServer* s, lws* wsi, const char* protocol) {
    std::string address = client_address(s, wsi);
    const char* why = nullptr;
    bool count = true;
    int session = -1;
    if (!protocol || strcmp(protocol, "websocket") != 0) {
        why = "an upgrade to what is no WebSocket";
    } else if (!host_ok(s, wsi)) {
        why = "a WebSocket for a name that is not this console's";
        count = false;
    } else if (!origin_ok(s, wsi, true)) {
        why = "a WebSocket from another site's page";
        count = false;
    } else if ((session = shown_session(s, wsi)) < 0) {
        why = "a WebSocket without a signed-in session";
    }
    if (!why) {
        WebConn& c = s->conns[wsi];
        c.signed_in = true;
        c.session = s->sessions.list[size_t(session)].id_hash;
        return 0;
    }
    int result = 0;
    if (!count)
        web_refused(s, address, why);
    else if (rate_check(s, wsi, address, &result))
        failed(s, address, why);
    else
        return -1;
    lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
    return -1;
}

}  // namespace

int web_issue_session(WebServer* s, lws* wsi, const char* how) {
    WebIssued issued;
    std::string origin = page_origin(s, wsi);
    if (!web_session_issue(&s->sessions, origin, int64_t(time(nullptr)), s->life_s, &issued))
        return reply(wsi, HTTP_STATUS_INTERNAL_SERVER_ERROR);
    save_sessions(s);
    web_conn_signed_in(s, wsi);
    web_log("%s %s", client_address(s, wsi).c_str(), how);
    std::string cookie = web_session_cookie(s->cookie_name, issued.id, s->life_s, s->tls);
    if (respond(wsi, HTTP_STATUS_NO_CONTENT, "text/plain", 0, cookie, issued.key)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

void web_sessions_check(WebServer* s) {
    struct stat st;
    bool renewed =
        stat(s->o.token_file.c_str(), &st) == 0 &&
        (st.st_ino != s->token_seen.st_ino || st.st_mtim.tv_sec != s->token_seen.st_mtim.tv_sec ||
         st.st_mtim.tv_nsec != s->token_seen.st_mtim.tv_nsec);
    if (renewed) {
        std::string token, error;
        bool made = false;
        if (web_token_load(s->o.token_file, &token, &made, &error)) {
            s->token = token;
            s->token_seen = st;
            web_sessions_load(s->sessions_path, &s->sessions, int64_t(time(nullptr)), &error);
            web_log("a new token: every session before it has ended");
        }
    }
    bool expired = web_sessions_expire(&s->sessions, int64_t(time(nullptr)));
    if (expired) save_sessions(s);
    if (renewed || expired) web_browsers_close_ended(s);
}

std::string web_peer(lws* wsi) {
    char buf[64] = "";
    lws_get_peer_simple(wsi, buf, sizeof buf);
    if (strncmp(buf, "::ffff:", 7) == 0) return buf + 7;  // IPv4 on a dual socket
    return buf[0] ? buf : "unknown";
}

std::string web_header(lws* wsi, lws_token_indexes t) {
    int n = lws_hdr_total_length(wsi, t);
    if (n <= 0) return "";
    std::string v(size_t(n) + 1, '\0');
    if (lws_hdr_copy(wsi, v.data(), n + 1, t) < 0) return "";
    v.resize(size_t(n));
    return v;
}

int web_http_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    WebHttpSession* h = static_cast<WebHttpSession*>(user);
    WebServer* s = web_server_of(wsi);
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            return request(s, wsi, h, static_cast<const char*>(in));
        case LWS_CALLBACK_HTTP_BODY:
            if (h->body_size + len > sizeof h->body) {
                failed(s, client_address(s, wsi), "a sign-in too long to be a token");
                return -1;
            }
            memcpy(h->body + h->body_size, in, len);
            h->body_size += unsigned(len);
            return 0;
        case LWS_CALLBACK_HTTP_BODY_COMPLETION:
            return h->post ? sign_in(s, wsi, h) : reply(wsi, HTTP_STATUS_BAD_REQUEST);
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return asset_writable(wsi, h);
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
            return confirm_upgrade(s, wsi, static_cast<const char*>(in));
        case LWS_CALLBACK_WSI_DESTROY:
            web_conn_gone(s, wsi);
            break;
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}
