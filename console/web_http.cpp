// The web console's HTTP: the page's files, the sign-in with the token,
// and the checks before a connection becomes a WebSocket.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "console/web_state.h"
#include "platform/base/monotonic.h"

namespace {

constexpr auto kTooManyRequests = http_status(429);

int respond(lws* wsi, unsigned status, const char* type, size_t length,
            const std::string& cookie = "") {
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

int sign_in(WebServer* s, lws* wsi, WebHttpSession* h) {
    std::string address = web_peer(wsi);
    int result = 0;
    if (!rate_check(s, wsi, address, &result)) return result;
    if (!origin_ok(s, wsi, false)) {
        failed(s, address, "a sign-in from another site's page");
        return reply(wsi, HTTP_STATUS_FORBIDDEN);
    }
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
    std::string id = web_session_new(&s->sessions);
    if (id.empty()) return reply(wsi, HTTP_STATUS_INTERNAL_SERVER_ERROR);
    web_log(by_link ? "%s signed in with a one-time link" : "%s signed in", address.c_str());
    return reply(wsi, HTTP_STATUS_NO_CONTENT, web_session_cookie(id, s->tls));
}

// A request's headers have come.
int request(WebServer* s, lws* wsi, WebHttpSession* h, const std::string& uri) {
    bool post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
    if (uri == "/session" && post) {
        h->post = true;
        std::string length = web_header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
        if (length.empty() || length == "0") return sign_in(s, wsi, h);
        return 0;  // the body follows
    }
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return reply(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
    if (uri == "/session")
        return reply(wsi, web_session_valid(s->sessions, web_header(wsi, WSI_TOKEN_HTTP_COOKIE))
                              ? HTTP_STATUS_NO_CONTENT
                              : HTTP_STATUS_UNAUTHORIZED);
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
// this server's own.
int confirm_upgrade(WebServer* s, lws* wsi, const char* protocol) {
    std::string address = web_peer(wsi);
    int result = 0;
    if (!rate_check(s, wsi, address, &result)) return -1;
    const char* why = nullptr;
    if (!protocol || strcmp(protocol, "websocket") != 0)
        why = "an upgrade to what is no WebSocket";
    else if (!origin_ok(s, wsi, true))
        why = "a WebSocket from another site's page";
    else if (!web_session_valid(s->sessions, web_header(wsi, WSI_TOKEN_HTTP_COOKIE)))
        why = "a WebSocket without a signed-in session";
    if (!why) return 0;
    failed(s, address, why);
    lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
    return -1;
}

}  // namespace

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
                failed(s, web_peer(wsi), "a sign-in too long to be a token");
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
