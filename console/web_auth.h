// The web console's access checks: the sysop's token and where it is kept,
// the session cookies it is exchanged for, the Origin a WebSocket comes
// from, and the slowing of an address that keeps failing them. No I/O but
// the token file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t WEB_TOKEN_BYTES = 32;    // 256 bits, kept as 64 hex digits
constexpr size_t WEB_TOKEN_MIN_HEX = 32;  // a token chosen by hand: 128 bits at least
constexpr size_t WEB_SESSION_BYTES = 16;  // a cookie's value: 128 bits, 32 hex digits
constexpr size_t WEB_MAX_SESSIONS = 64;   // the oldest sign-in goes when more are made
constexpr const char* WEB_COOKIE = "yarrow_session";

// $XDG_CONFIG_HOME/yarrow/web-token, else ~/.config/yarrow/web-token.
std::string web_default_token_file();

// n random bytes from the kernel as 2n lower-case hex digits; false when
// the kernel gives none.
bool web_random_hex(size_t n, std::string* out);

// Reads the token from the file, or makes one and writes it there (mode
// 0600, its folder made 0700) when the file does not exist. A file others
// may read, that is not this user's, that is a link, or whose token is
// shorter than 128 bits is refused. *made tells a new token.
bool web_token_load(const std::string& path, std::string* token, bool* made, std::string* error);

// Equal strings, in a time that depends on their lengths only.
bool web_secret_equal(const char* a, size_t a_size, const char* b, size_t b_size);

// The value of the cookie `name` in a Cookie header, or "" when it has none.
std::string web_cookie_value(const std::string& header, const char* name);

// The Set-Cookie value for a new session.
std::string web_session_cookie(const std::string& id, bool secure);

// The sessions signed in with the token, newest last.
struct WebSessions {
    std::vector<std::string> ids;
};
// A new session's id, kept; "" when the kernel gave no random bytes.
std::string web_session_new(WebSessions* s);
// True when the Cookie header holds a signed-in session.
bool web_session_valid(const WebSessions& s, const std::string& cookie_header);

// A browser's Origin is the page this server serves: its host and port are
// the Host the request was sent to, or it is one of the origins given with
// --web-origin (a reverse proxy's public address). No Origin is refused.
bool web_origin_allowed(const std::string& origin, const std::string& host,
                        const std::vector<std::string>& extra);

// Failed sign-ins and refused WebSockets, per address. A few are let
// through; each one after them closes the address for twice as long as the
// last, up to kMaxBlock; a quiet address is forgotten.
struct WebRateEntry {
    std::string address;
    int failures = 0;
    int64_t blocked_until_us = 0;
    int64_t last_us = 0;
};
struct WebRateLimit {
    std::vector<WebRateEntry> entries;  // at most WEB_RATE_ADDRESSES
};
constexpr int WEB_RATE_FREE = 3;
constexpr int64_t WEB_RATE_FIRST_BLOCK_US = 1000000;
constexpr int64_t WEB_RATE_MAX_BLOCK_US = 300 * 1000000LL;
constexpr int64_t WEB_RATE_FORGET_US = 900 * 1000000LL;
constexpr size_t WEB_RATE_ADDRESSES = 1024;

// False while the address is closed; *wait_us then says for how long.
bool web_rate_allowed(WebRateLimit* r, const std::string& address, int64_t now_us,
                      int64_t* wait_us);
// A failure from the address; returns for how long it is now closed (0 for not).
int64_t web_rate_failed(WebRateLimit* r, const std::string& address, int64_t now_us);
// A success: the address's failures are forgotten.
void web_rate_passed(WebRateLimit* r, const std::string& address);
