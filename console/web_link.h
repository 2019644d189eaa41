// One-time sign-in links: `yarrow-console --web-link` makes one from the
// sysop's token and the time, and the running web console checks it with the
// same token, so nothing passes between the two programs. A link holds its
// time of issue, a random nonce and a MAC over both (HMAC-SHA256 with the
// token, bound to the console's port); it signs a browser in once, within
// WEB_LINK_LIFETIME_S of its issue, and only on a console that was already
// running when it was made (one started since cannot know it unused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t WEB_LINK_LIFETIME_S = 300;  // five minutes
constexpr int64_t WEB_LINK_SKEW_S = 60;       // a link from a little ahead is still taken
constexpr size_t WEB_LINK_NONCE_BYTES = 8;
constexpr size_t WEB_LINK_MAC_HEX = 32;  // 128 bits of the MAC
constexpr size_t WEB_LINK_MAX_USED = 256;
constexpr const char* WEB_LINK_PREFIX = "link:";  // a sign-in body that holds a link

// The link's text, "TIME-NONCE-MAC" (the part after "#link=" in the URL);
// "" when the kernel gives no random bytes.
std::string web_link_make(const std::string& token, int port, int64_t now_s);

// The links the console has taken, until they would have expired.
struct WebLinkUsed {
    std::string key;  // TIME-NONCE
    int64_t expires_s = 0;
};
struct WebLinks {
    int64_t started_s = 0;  // when the console started
    std::vector<WebLinkUsed> used;
};

enum WebLinkVerdict {
    WEB_LINK_OK,
    WEB_LINK_MALFORMED,
    WEB_LINK_FORGED,   // its MAC is not the token's (or the port's)
    WEB_LINK_EXPIRED,  // older than its lifetime, or from before this console started
    WEB_LINK_USED,
    WEB_LINK_FULL,  // too many links taken in a few minutes
};

// Checks a link and, when it is good, remembers it as used.
WebLinkVerdict web_link_take(WebLinks* links, const std::string& token, int port,
                             const std::string& link, int64_t now_s);
// What the console's log says of a refusal.
const char* web_link_refusal(WebLinkVerdict v);
