/*
 * Making and taking a link share one MAC routine over the exact text TIME-NONCE, so both sides
 * agree when token and port match. Taking first checks the shape, then the MAC, then the times,
 * and last the list of links taken, so only a link with the right MAC can be added to it. That
 * list belongs to the caller and changes here without a lock, so calls on it must not overlap.
 */
#include "console/web_link.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>

#include "console/web_auth.h"

namespace {

std::string mac_hex(const std::string& token, int port, const std::string& time_and_nonce) {
    std::string message = "yarrow web link 1\n" + std::to_string(port) + "\n" + time_and_nonce;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!HMAC(EVP_sha256(), token.data(), int(token.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size))
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, so the 32 wanted come from the first 16 of the 32 bytes in a
    // SHA-256 MAC.
    for (unsigned i = 0; i < size && out.size() < WEB_LINK_MAC_HEX; ++i) {
        out.push_back(kHex[mac[i] >> 4]);
        out.push_back(kHex[mac[i] & 15]);
    }
    return out;
}

bool all_of(const std::string& s, const char* set) {
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

}  // namespace

std::string web_link_make(const std::string& token, int port, int64_t now_s) {
    std::string nonce;
    if (!web_random_hex(WEB_LINK_NONCE_BYTES, &nonce)) return "";
    std::string head = std::to_string(now_s) + "-" + nonce;
    return head + "-" + mac_hex(token, port, head);
}

WebLinkVerdict web_link_take(WebLinks* links, const std::string& token, int port,
                             const std::string& link, int64_t now_s) {
    size_t a = link.find('-'), b = a == std::string::npos ? a : link.find('-', a + 1);
    if (b == std::string::npos) return WEB_LINK_MALFORMED;
    std::string time = link.substr(0, a), nonce = link.substr(a + 1, b - a - 1),
                mac = link.substr(b + 1);
    // Only digits, and at most 12 of them, reach std::stoll below, so it cannot throw.
    if (!all_of(time, "0123456789") || time.size() > 12 ||
        nonce.size() != 2 * WEB_LINK_NONCE_BYTES || !all_of(nonce, "0123456789abcdef") ||
        mac.size() != WEB_LINK_MAC_HEX)
        return WEB_LINK_MALFORMED;
    std::string head = link.substr(0, b), want = mac_hex(token, port, head);
    if (!web_secret_equal(mac.data(), mac.size(), want.data(), want.size())) return WEB_LINK_FORGED;
    int64_t issued = std::stoll(time);
    // An entry must outlast its link. One issued at 1000 still passes the time check at 1300 and
    // its entry is still held; at 1301 both are done.
    links->used.erase(std::remove_if(links->used.begin(), links->used.end(),
                                     [&](const WebLinkUsed& u) { return u.expires_s < now_s; }),
                      links->used.end());
    if (issued < links->started_s || issued + WEB_LINK_LIFETIME_S < now_s ||
        issued > now_s + WEB_LINK_SKEW_S)
        return WEB_LINK_EXPIRED;
    for (const WebLinkUsed& u : links->used)
        if (u.key == head) return WEB_LINK_USED;
    // A full list refuses new links rather than dropping an entry, since a dropped link could sign
    // in again.
    if (links->used.size() >= WEB_LINK_MAX_USED) return WEB_LINK_FULL;
    links->used.push_back({head, issued + WEB_LINK_LIFETIME_S});
    return WEB_LINK_OK;
}

const char* web_link_refusal(WebLinkVerdict v) {
    switch (v) {
        case WEB_LINK_OK:
            return "";
        case WEB_LINK_MALFORMED:
            return "a sign-in link that is none";
        case WEB_LINK_FORGED:
            return "a sign-in link not made with this console's token and port";
        case WEB_LINK_EXPIRED:
            return "an expired sign-in link";
        case WEB_LINK_USED:
            return "a sign-in link used already";
        case WEB_LINK_FULL:
            return "a sign-in link beyond the few a console takes in five minutes";
    }
    return "";
}
