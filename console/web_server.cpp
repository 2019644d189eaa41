// The web console's server: one lws context with the three protocols
// (HTTP, the browsers' WebSockets, the doors' descriptors), made, run until
// a stop signal, and destroyed.
#include "console/web_server.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "console/web_state.h"
#include "platform/base/monotonic.h"
#include "platform/sysop/attach_place.h"

namespace {

constexpr unsigned kMaxHttpConnections = 512;  // more wait in the kernel's backlog
constexpr uint16_t kPingAfterS = 10;           // a quiet WebSocket is pinged
constexpr uint16_t kHangUpAfterS = 25;         // and closed when nothing came for this long
constexpr int64_t kMinuteUs = 60 * 1000000LL;
constexpr int kRefusalsToldPerMinute = 5;  // lines of their own; the others are counted

// The minute's untold refusals, as one line.
void on_refusals_minute(lws_sorted_usec_list_t* sul) {
    WebServer* s = reinterpret_cast<WebServer::Timer*>(sul)->server;
    if (s->refusals_untold > 0)
        web_log("refused %d more in the minute before this line", s->refusals_untold);
    s->refusals_untold = 0;
    s->refusals_told = 0;
    s->refusals_minute_us = pc_monotonic_us();
}

void on_lws_log(int, const char* line) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    web_log("libwebsockets: %s", s.c_str());
}

const lws_protocols kProtocols[] = {
    {"http", web_http_callback, sizeof(WebHttpSession), 0, 0, nullptr, 0},
    {"yarrow", web_browsers_callback, sizeof(WebBrowser*), 4096, 0, nullptr, 0},
    {"yarrow-fd", web_doors_callback, 0, 0, 0, nullptr, 0},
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

std::string shown_host(const WebServer& s) {
    if (s.o.address == "0.0.0.0" || s.o.address == "::") {
        char name[256] = "";
        if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    }
    return s.o.address.find(':') != std::string::npos ? "[" + s.o.address + "]" : s.o.address;
}

// The token, the sessions kept and the doors' folder; false after saying
// why not.
bool server_prepare(WebServer* s, bool* made) {
    std::string error;
    s->sessions_path = web_sessions_file(s->o.token_file);
    s->life_s = int64_t(s->o.session_days) * 86400;
    if (!web_token_load(s->o.token_file, &s->token, made, &error) ||
        stat(s->o.token_file.c_str(), &s->token_seen) != 0 ||
        !web_sessions_load(s->sessions_path, &s->sessions, int64_t(time(nullptr)), &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return false;
    }
    for (const DoorFolder& f : s->o.folders)
        if (!attach_prepare_dir(f.dir, &error)) {
            fprintf(stderr, "yarrow-console: %s\n", error.c_str());
            return false;
        }
    return true;
}

// Once a second: a new token, sessions that expire.
void on_tick(lws_sorted_usec_list_t* sul) {
    WebServer* s = reinterpret_cast<WebServer::Timer*>(sul)->server;
    web_sessions_check(s);
    lws_sul_schedule(s->context, 0, &s->tick.sul, on_tick, 1000000);
}

// The context, its vhost and our listening sockets; false after saying why
// not.
bool server_listen(WebServer* s) {
    const WebOptions& o = s->o;
    std::string error;
    if (!web_listen_open(s, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return false;
    }
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;  // the connections come from our listeners
    info.protocols = kProtocols;
    info.user = s;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (s->tls) {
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
    info.timeout_secs = 3;
    info.timeout_secs_ah_idle = 3;
    info.keepalive_timeout = 5;
    // The listeners hold browsers' connections below this (web_listen.cpp);
    // the doors' links and the loop's own descriptors have the rest.
    info.fd_limit_per_thread = 2 * kMaxHttpConnections;
    // A WebSocket quiet for a while is pinged, and one that answers nothing
    // for longer is closed: a phone gone in a lift is let go within half a
    // minute, so the door it was attached to knows (and tells a caller in a
    // chat), and the phone attaches again when it is back.
    static const lws_retry_bo_t kIdle = {nullptr, 0, 0, kPingAfterS, kHangUpAfterS, 0};
    info.retry_and_idle_policy = &kIdle;
    s->context = lws_create_context(&info);
    s->vhost = s->context ? lws_get_vhost_by_name(s->context, "default") : nullptr;
    if (!s->vhost) {
        fprintf(stderr, "yarrow-console: cannot serve the web console%s\n",
                s->tls ? " (are --web-cert and --web-key a certificate and its key?)" : "");
        if (s->context) lws_context_destroy(s->context);
        return false;
    }
    for (WebListener* l : s->listeners) {
        if (!web_doors_adopt(s, l->fd, l)) {
            fprintf(stderr, "yarrow-console: cannot listen on %s port %d: too many files open\n",
                    l->address.c_str(), l->port);
            lws_context_destroy(s->context);
            return false;
        }
    }
    return true;
}

// The stop signals and the doors' folder on the loop; false after saying
// why not.
bool server_watch(WebServer* s) {
    int sig = signals_fd();
    std::string error;
    s->folders.folders = s->o.folders;
    if (sig < 0 || !door_folders_start(&s->folders, &error) ||
        !web_doors_adopt(s, sig, &s->signals) ||
        !web_doors_adopt(s, door_folders_fd(s->folders), &s->folder)) {
        if (error.empty())
            error = std::string("cannot watch the doors' folders: ") + strerror(errno);
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        lws_context_destroy(s->context);
        return false;
    }
    return true;
}

void banner(const WebServer& s, bool made) {
    int port = s.listeners.front()->port;
    std::string bound;
    for (size_t i = 0; i < s.listeners.size(); ++i) {
        const std::string& a = s.listeners[i]->address;
        if (i > 0) bound += " and ";
        bound += a.find(':') != std::string::npos ? "[" + a + "]" : a;
    }
    std::string url = std::string(s.tls ? "https" : "http") + "://" + shown_host(s) + ":" +
                      std::to_string(port) + "/";
    if (!s.tls && !web_is_loopback(s.o.address))
        printf(
            "Warning: --web-insecure: the token and the doors' screens cross the network "
            "unencrypted.\n");
    printf("The web console listens on %s port %d for the doors in %s.\n", bound.c_str(), port,
           door_folder_names(s.o.folders).c_str());
    // The token goes to the sysop's terminal only, never to a log.
    if (isatty(1))
        printf("Open %s#token=%s\n", url.c_str(), s.token.c_str());
    else
        printf("Open %s and sign in with the token in %s\n", url.c_str(), s.o.token_file.c_str());
    if (made) printf("A new token was made and kept in %s.\n", s.o.token_file.c_str());
    fflush(stdout);
}

}  // namespace

WebServer* web_server_of(lws* wsi) {
    return static_cast<WebServer*>(lws_context_user(lws_get_context(wsi)));
}

void web_log(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fprintf(stderr, "yarrow-console: web: %s\n", text);
}

void web_refused(WebServer* s, const std::string& address, const char* what) {
    if (pc_monotonic_us() - s->refusals_minute_us >= kMinuteUs) {
        s->refusals_minute_us = pc_monotonic_us();
        s->refusals_told = 0;
    }
    if (s->refusals_told < kRefusalsToldPerMinute) {
        ++s->refusals_told;
        web_log("refused %s: %s", address.c_str(), what);
        return;
    }
    if (s->refusals_untold++ == 0) {
        s->refusals.server = s;
        int64_t left = s->refusals_minute_us + kMinuteUs - pc_monotonic_us();
        lws_sul_schedule(s->context, 0, &s->refusals.sul, on_refusals_minute, left > 0 ? left : 1);
    }
}

// Judges the text alone, without looking up a name, so any other name that leads to this machine
// counts as not loopback.
bool web_is_loopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.compare(0, 4, "127.") == 0;
}

int web_new_token(const std::string& token_file) {
    std::string token, error;
    if (!web_token_renew(token_file, &token, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    printf("A new token is in %s; every web session signed in before has ended.\n",
           token_file.c_str());
    if (isatty(1)) printf("The token: %s\n", token.c_str());
    return 0;
}

int web_server_run(const WebOptions& o, const char* version) {
    WebServer s;
    s.o = o;
    s.version = version;
    s.tls = !o.cert.empty();
    bool made = false;
    if (!server_prepare(&s, &made)) return 1;
    lws_set_log_level(LLL_ERR, on_lws_log);
    if (!server_listen(&s) || !server_watch(&s)) return 1;
    s.port = s.listeners.front()->port;
    s.links.started_s = time(nullptr);
    s.cookie_name = web_cookie_name(s.listeners.front()->port);
    banner(s, made);
    web_doors_connect(&s);
    s.tick.server = &s;
    lws_sul_schedule(s.context, 0, &s.tick.sul, on_tick, 1000000);
    while (!s.stop)
        if (lws_service(s.context, 0) < 0) break;
    web_log("stopped");
    lws_context_destroy(s.context);
    for (WebListener* l : s.listeners) delete l;
    return 0;
}
