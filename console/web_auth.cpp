/*
 * Decides who may use the web console. A caller proves knowledge of a long-lived token kept in a
 * file, and a random session id, sent as a cookie, stands for it afterwards. Sessions and failure
 * records live in structures the caller owns and passes in, so without the caller's own storage
 * they last no longer than the process. For the rate limit, ask web_rate_allowed first, then
 * report the result through web_rate_failed or web_rate_passed. Times are microseconds given by
 * the caller and must come from one clock.
 */
#include "console/web_auth.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool is_hex(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Makes the folder of `path` (0700) when it is missing, and its parent.
void make_parent(const std::string& path) {
    // Recursion goes up until a folder exists, then creates downwards. A failed mkdir is not
    // reported here: the open that follows in web_token_load fails and supplies the message.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    if (access(dir.c_str(), F_OK) == 0) return;
    make_parent(dir);
    mkdir(dir.c_str(), 0700);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Finds the address's record, or null. A record quiet for over 900 seconds and no longer blocked
// restarts at zero failures but stays in the list. The pointer holds only until entries is next
// changed.
WebRateEntry* rate_find(WebRateLimit* r, const std::string& address, int64_t now_us) {
    for (auto& e : r->entries) {
        if (e.address != address) continue;
        if (now_us - e.last_us > WEB_RATE_FORGET_US && now_us >= e.blocked_until_us) {
            e.failures = 0;
            e.blocked_until_us = 0;
        }
        return &e;
    }
    return nullptr;
}

}  // namespace

std::string web_default_token_file() {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/yarrow/web-token";
    const char* home = getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "") + "/.config/yarrow/web-token";
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, hence the loop. *out
// is touched only on success. Bytes 0x0F 0xA0 become "0fa0".
bool web_random_hex(size_t n, std::string* out) {
    std::string bytes(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(bytes.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    static const char kHex[] = "0123456789abcdef";
    out->clear();
    for (unsigned char c : bytes) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
    return true;
}

bool web_token_load(const std::string& path, std::string* token, bool* made, std::string* error) {
    *made = false;
    // O_NOFOLLOW makes a link fail here with an error other than ENOENT, so it is refused below
    // and never replaced by a new token.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        make_parent(path);
        std::string fresh;
        if (!web_random_hex(WEB_TOKEN_BYTES, &fresh)) {
            *error = "the kernel gives no random bytes for a token";
            return false;
        }
        // O_EXCL makes this fail if the file appeared since the first open, so a token written by
        // another process is not overwritten.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot make " + path + ": " + strerror(errno);
            return false;
        }
        std::string line = fresh + "\n";
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
        close(fd);
        if (!ok) {
            // A partly written file left behind would be found by the next start and read as the
            // token.
            unlink(path.c_str());
            *error = "cannot write " + path;
            return false;
        }
        *token = fresh;
        *made = true;
        return true;
    }
    if (fd < 0) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + " is not a plain file";
        return false;
    }
    // Any group or other permission bit refuses the file: 0640 fails because of its 040, while
    // 0600 and 0400 pass.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        *error = path + " may be read by other users (it must be this user's, mode 0600)";
        return false;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    std::string text(buf, n > 0 ? size_t(n) : 0);
    // A file edited by hand may end in a newline or spaces; without this trim the hex test would
    // refuse it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!is_hex(text) || text.size() < WEB_TOKEN_MIN_HEX || text.size() >= sizeof buf - 2) {
        *error = path + " holds no token (32 to 250 hex digits)";
        return false;
    }
    *token = text;
    return true;
}

bool web_secret_equal(const char* a, size_t a_size, const char* b, size_t b_size) {
    // Every byte of the longer is looked at whatever the others hold.
    size_t n = std::max(a_size, b_size);
    // The length difference is recorded first because missing bytes count as 0 below: "a" and "a"
    // followed by a zero byte would otherwise match. Two empty strings are not equal either.
    unsigned diff = a_size == b_size ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned x = i < a_size ? static_cast<unsigned char>(a[i]) : 0;
        unsigned y = i < b_size ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0 && n > 0;
}

std::string web_cookie_value(const std::string& header, const char* name) {
    size_t name_size = strlen(name);
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t a = at;
        while (a < end && (header[a] == ' ' || header[a] == '\t')) ++a;
        // The length test keeps header[a + name_size] inside this cookie. Requiring '=' there
        // stops a longer name with the same start, such as yarrow_session2, from matching. The
        // first match wins.
        if (end - a > name_size && header.compare(a, name_size, name) == 0 &&
            header[a + name_size] == '=') {
            size_t v = a + name_size + 1, e = end;
            while (e > v && (header[e - 1] == ' ' || header[e - 1] == '\t')) --e;
            return header.substr(v, e - v);
        }
        at = end + 1;
    }
    return "";
}

// HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off requests started
// by other sites. 2592000 seconds are 30 days. Secure must be left off on plain HTTP, where
// browsers would not send the cookie back.
std::string web_session_cookie(const std::string& id, bool secure) {
    return std::string(WEB_COOKIE) + "=" + id +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000" + (secure ? "; Secure" : "");
}

std::string web_session_new(WebSessions* s) {
    std::string id;
    // Random bytes come before the eviction, so a failure costs no existing session.
    if (!web_random_hex(WEB_SESSION_BYTES, &id)) return "";
    if (s->ids.size() >= WEB_MAX_SESSIONS) s->ids.erase(s->ids.begin());
    s->ids.push_back(id);
    return id;
}

bool web_session_valid(const WebSessions& s, const std::string& cookie_header) {
    std::string value = web_cookie_value(cookie_header, WEB_COOKIE);
    if (value.empty()) return false;
    // Each id is compared even after a match, so the time does not tell which one matched.
    bool found = false;
    for (const auto& id : s.ids)
        found |= web_secret_equal(value.data(), value.size(), id.data(), id.size());
    return found;
}

bool web_origin_allowed(const std::string& origin, const std::string& host,
                        const std::vector<std::string>& extra) {
    std::string o = lower(origin);
    for (const auto& e : extra)
        if (!e.empty() && o == lower(e)) return true;
    size_t scheme = o.find("://");
    if (scheme == std::string::npos || host.empty()) return false;
    std::string kind = o.substr(0, scheme);
    if (kind != "http" && kind != "https") return false;
    std::string authority = o.substr(scheme + 3);
    if (authority.empty() || authority.find_first_of("/?#@ ") != std::string::npos) return false;
    return authority == lower(host);
}

bool web_rate_allowed(WebRateLimit* r, const std::string& address, int64_t now_us,
                      int64_t* wait_us) {
    *wait_us = 0;
    // Only asks: no failure is counted and no record is made. The address is open again at the
    // exact microsecond its block ends.
    WebRateEntry* e = rate_find(r, address, now_us);
    if (!e || now_us >= e->blocked_until_us) return true;
    *wait_us = e->blocked_until_us - now_us;
    return false;
}

int64_t web_rate_failed(WebRateLimit* r, const std::string& address, int64_t now_us) {
    WebRateEntry* e = rate_find(r, address, now_us);
    if (!e) {
        if (r->entries.size() >= WEB_RATE_ADDRESSES) {
            // The address quiet the longest makes room.
            auto oldest = std::min_element(
                r->entries.begin(), r->entries.end(),
                [](const WebRateEntry& a, const WebRateEntry& b) { return a.last_us < b.last_us; });
            r->entries.erase(oldest);
        }
        r->entries.push_back({address, 0, 0, now_us});
        e = &r->entries.back();
    }
    e->last_us = now_us;
    ++e->failures;
    if (e->failures <= WEB_RATE_FREE) return 0;
    // Failures 1 to 3 cost nothing. The 4th gives over = 0 and blocks for 1 second, the 5th for 2,
    // the 6th for 4, the 12th for 256; the 13th reaches 512 and is cut to 300. The loop stops at
    // the limit, so a large count cannot overflow block.
    int over = e->failures - WEB_RATE_FREE - 1;
    int64_t block = WEB_RATE_FIRST_BLOCK_US;
    while (over-- > 0 && block < WEB_RATE_MAX_BLOCK_US) block *= 2;
    block = std::min(block, WEB_RATE_MAX_BLOCK_US);
    e->blocked_until_us = now_us + block;
    return block;
}

// Removes the record instead of zeroing it, which also frees its place among the
// WEB_RATE_ADDRESSES.
void web_rate_passed(WebRateLimit* r, const std::string& address) {
    r->entries.erase(std::remove_if(r->entries.begin(), r->entries.end(),
                                    [&](const WebRateEntry& e) { return e.address == address; }),
                     r->entries.end());
}
