// What the web console takes from a browser, on arbitrary bytes: a
// WebSocket command, the text typed, the Cookie and Origin headers. Never a
// crash; a command that parses says only what it holds, and typed text
// becomes at most one key a character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/web_auth.h"
#include "console/web_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WebCommand c;
    if (web_parse_command(data, size, &c)) {
        if (c.kind == WEB_CMD_ATTACH && (c.node < 0 || c.node > 0xFFFF)) abort();
        if (c.kind == WEB_CMD_KEY && c.key == 0) abort();
        if ((c.kind == WEB_CMD_TEXT || c.kind == WEB_CMD_DATA) && c.data.empty()) abort();
        if (c.data.size() >= size) abort();
        std::vector<uint16_t> keys;
        web_text_keys(c.data, &keys);
        if (keys.size() > c.data.size()) abort();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    // The same bytes as the headers a browser sends.
    const std::string cookie = web_cookie_name(8023);
    std::string value = web_cookie_value(text, cookie.c_str());
    if (value.size() > text.size() || value.find(';') != std::string::npos) abort();
    WebSessions sessions;
    sessions.list.push_back(WebSession{web_sha256_hex(std::string(32, 'a')),
                                       web_sha256_hex(std::string(32, 'b')),
                                       "https://bbs.example.org", 1});
    size_t half = size / 2;
    int found = web_session_find(sessions, text.substr(0, half), cookie.c_str(), text.substr(half),
                                 "https://bbs.example.org", 0);
    if (found < -1 || found >= int(sessions.list.size())) abort();
    if (web_session_of_cookie(sessions, text, cookie.c_str()) >= int(sessions.list.size())) abort();
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    web_origin_allowed(text.substr(0, cut), text.substr(cut), {"https://bbs.example.org"});
    return 0;
}
