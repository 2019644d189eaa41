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
constexpr size_t WEB_SESSION_BYTES = 16;  // a session's cookie and key: 128 bits each
constexpr size_t WEB_MAX_SESSIONS = 64;   // the oldest sign-in goes when more are made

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

// Equal strings, in a time that depends on neither: their SHA-256 digests
// compared with libcrypto's CRYPTO_memcmp. Empty strings are never equal.
bool web_secret_equal(const char* a, size_t a_size, const char* b, size_t b_size);

// SHA-256 of the text, in hex: what is kept of a session's secrets.
std::string web_sha256_hex(const std::string& text);

// The value of the cookie `name` in a Cookie header, or "" when it has none.
std::string web_cookie_value(const std::string& header, const char* name);

// The session cookie's name for the console on the port: cookies go to
// every port of a host, so two consoles on one host need names of their
// own not to sign each other out.
std::string web_cookie_name(int port);

// The Set-Cookie value for a session (max_age_s 0: the cookie is ended).
std::string web_session_cookie(const std::string& name, const std::string& id, int64_t max_age_s,
                               bool secure);

// A signed-in browser. A session is two secrets: the cookie's value
// (HttpOnly, so the page cannot read it) and a key the page keeps in its
// own origin's storage and shows on every WebSocket. A server of another
// port on the same host gets the cookie from the browser but never the
// key, which the storage of its origin does not hold. Only their SHA-256
// digests are kept, in memory and on disk.
struct WebSession {
    std::string id_hash, key_hash;
    std::string origin;   // the page's origin it was issued to
    int64_t expires = 0;  // Unix time
};
struct WebSessions {
    std::vector<WebSession> list;  // oldest first
};
struct WebIssued {
    std::string id, key;
};
constexpr int WEB_SESSION_DAYS = 30;  // a session's life by default

// A new session for the origin, until now_s + life_s; false when the
// kernel gave no random bytes. The oldest goes when there are
// WEB_MAX_SESSIONS.
bool web_session_issue(WebSessions* s, const std::string& origin, int64_t now_s, int64_t life_s,
                       WebIssued* out);
// The index of the session the cookie header (cookie `name`) and the key
// show, issued to the origin and not expired; -1 for none.
int web_session_find(const WebSessions& s, const std::string& cookie_header, const char* name,
                     const std::string& key, const std::string& origin, int64_t now_s);
// The index of the session of the cookie alone (for a sign-out); -1.
int web_session_of_cookie(const WebSessions& s, const std::string& cookie_header, const char* name);
// Drops the sessions that have expired; true when there were any.
bool web_sessions_expire(WebSessions* s, int64_t now_s);

// The file the sessions of a token file are kept in: FILE.sessions.
std::string web_sessions_file(const std::string& token_file);
// Reads the sessions kept in the file (none when it does not exist); a
// file others may read or write, or not this user's, or a link, is refused.
bool web_sessions_load(const std::string& path, WebSessions* s, int64_t now_s, std::string* error);
// Writes them there (mode 0600, a new file put in place of the old).
bool web_sessions_save(const std::string& path, const WebSessions& s, std::string* error);

// Replaces the token in the file with a new one and ends every session
// kept beside it; false with *error.
bool web_token_renew(const std::string& path, std::string* token, std::string* error);

// A browser's Origin is the page this server serves: its host and port are
// the Host the request was sent to, or it is one of the origins given with
// --web-origin (a reverse proxy's public address). No Origin is refused.
bool web_origin_allowed(const std::string& origin, const std::string& host,
                        const std::vector<std::string>& extra);

// Wrong tokens and refused WebSockets, per address and for all addresses
// together. Per address a few are let through; each one after them
// closes the address for twice as long as the last, up to
// WEB_RATE_MAX_BLOCK_US; a quiet address is forgotten. For all: a budget
// of WEB_RATE_GLOBAL_BURST failures that comes back at one per
// WEB_RATE_GLOBAL_EVERY_US, so that many addresses do not make many more
// guesses. A closed address gets no answer to its tries, the right token
// neither: an answer that told the right one would let a closed address
// go on guessing at full speed. The sysop is not locked out by it: a valid
// session is never slowed, and what a browser sends on another site's
// behalf is not counted.
struct WebRateEntry {
    std::string address;
    int failures = 0;
    int64_t blocked_until_us = 0;
    int64_t last_us = 0;
};
struct WebRateLimit {
    std::vector<WebRateEntry> entries;  // at most WEB_RATE_ADDRESSES
    int64_t global_due_us = 0;          // when the global budget is whole again
};
constexpr int WEB_RATE_FREE = 3;
constexpr int64_t WEB_RATE_FIRST_BLOCK_US = 1000000;
constexpr int64_t WEB_RATE_MAX_BLOCK_US = 300 * 1000000LL;
constexpr int64_t WEB_RATE_FORGET_US = 900 * 1000000LL;
constexpr size_t WEB_RATE_ADDRESSES = 1024;
constexpr int WEB_RATE_GLOBAL_BURST = 30;
constexpr int64_t WEB_RATE_GLOBAL_EVERY_US = 2 * 1000000LL;

// False while the address is closed, or the budget for all is spent;
// *wait_us then says for how long.
bool web_rate_allowed(WebRateLimit* r, const std::string& address, int64_t now_us,
                      int64_t* wait_us);
// A failure from the address; returns for how long it is now closed (0 for not).
int64_t web_rate_failed(WebRateLimit* r, const std::string& address, int64_t now_us);
// A success: the address's failures are forgotten.
void web_rate_passed(WebRateLimit* r, const std::string& address);
