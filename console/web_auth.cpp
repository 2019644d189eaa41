/*
 * Holds what admits a browser to the web console: a token kept in a private file, sessions made of
 * an id and a key, and a limit on failed tries. web_session_issue hands out the plain id and key
 * but stores their hashes, and web_session_find later wants the cookie, key, origin and time to
 * agree. web_sessions_save and web_sessions_load carry the sessions over a restart, and
 * web_token_renew empties their file along with changing the token. For the limit,
 * web_rate_allowed comes before a try and web_rate_failed or web_rate_passed after it, with
 * WebRateLimit as their shared state.
 */
#include "console/web_auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_hex(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Makes the folder of `path` (0700) when it is missing, and its parent.
void make_parent(const std::string& path) {
    // Works upwards first: for /a/b/c/file with just /a present it makes /a/b, then /a/b/c. The
    // result of mkdir is not looked at, because the caller's open of the file then fails and gives
    // the error.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    if (access(dir.c_str(), F_OK) == 0) return;
    make_parent(dir);
    mkdir(dir.c_str(), 0700);
}

constexpr size_t kTokenMaxHex = 250;

// A file of ours that others may not read or write; false with *error.
bool private_file(int fd, const std::string& path, std::string* error) {
    // Asks about the open descriptor, not the path, so the file checked is the one that gets read
    // even if the name is switched meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + " is not a plain file";
        return false;
    }
    // 077 covers every right of group and others: 0600 and 0400 pass, 0640 leaves 040 and is
    // refused.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        *error = path + " may be read by other users (it must be this user's, mode 0600)";
        return false;
    }
    return true;
}

// Writes the text to a new file beside `path` (mode 0600, never through a
// link) and puts it in place of `path`; false with *error.
bool write_private(const std::string& path, const std::string& text, std::string* error) {
    std::string fresh;
    // The process number is enough as a fallback, since O_EXCL below refuses a name that exists
    // already.
    if (!web_random_hex(4, &fresh)) fresh = std::to_string(getpid());
    std::string tmp = path + ".new-" + fresh;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot make " + tmp + ": " + strerror(errno);
        return false;
    }
    // A short write counts as a failure. The fsync comes before the rename, so that a crash does
    // not leave the final name on a file whose text never reached the disk.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    // close stands first in the condition so that it also runs after a failed write.
    ok = close(fd) == 0 && ok;
    // rename swaps the file in one step: a reader finds the old text or the new one, not a part.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

WebRateEntry* rate_find(WebRateLimit* r, const std::string& address, int64_t now_us) {
    for (auto& e : r->entries) {
        if (e.address != address) continue;
        // An address quiet for long enough starts again from zero, but not while its block still
        // runs. The entry stays in the list; the returned pointer must be used before entries are
        // added or erased.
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
    // A relative XDG_CONFIG_HOME is passed over, as is a relative HOME; with neither usable the
    // path begins at /.config.
    if (config && config[0] == '/') return std::string(config) + "/yarrow/web-token";
    const char* home = getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "") + "/.config/yarrow/web-token";
}

bool web_random_hex(size_t n, std::string* out) {
    std::string bytes(n, '\0');
    size_t got = 0;
    while (got < n) {
        // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop
        // goes on until n are there. The text is twice as long: 4 bytes make 8 digits.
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
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file leads to a new token. A link at this name fails with another error
    // because of O_NOFOLLOW, and is reported below.
    if (fd < 0 && errno == ENOENT) {
        make_parent(path);
        std::string fresh;
        if (!web_random_hex(WEB_TOKEN_BYTES, &fresh)) {
            *error = "the kernel gives no random bytes for a token";
            return false;
        }
        // If another process has made the file since the first open, O_EXCL makes this fail and
        // leaves that token alone.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot make " + path + ": " + strerror(errno);
            return false;
        }
        std::string line = fresh + "\n";
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
        close(fd);
        if (!ok) {
            // A partly written file would be taken for the existing token at the next start, so it
            // is removed.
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
    if (!private_file(fd, path, error)) {
        close(fd);
        return false;
    }
    // Larger than the longest token, so a run of too many digits is seen as too long and not cut
    // to a length that passes.
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // A failed read gives an empty text, which is_hex refuses.
    std::string text(buf, n > 0 ? size_t(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!is_hex(text) || text.size() < WEB_TOKEN_MIN_HEX || text.size() > kTokenMaxHex) {
        *error = path + " holds no token (32 to 250 hex digits)";
        return false;
    }
    *token = text;
    return true;
}

bool web_secret_equal(const char* a, size_t a_size, const char* b, size_t b_size) {
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    // Hashing brings both sides to the same length, so the constant-time comparison covers 32
    // bytes whatever the sizes are.
    SHA256(reinterpret_cast<const unsigned char*>(a), a_size, da);
    SHA256(reinterpret_cast<const unsigned char*>(b), b_size, db);
    bool same = CRYPTO_memcmp(da, db, sizeof da) == 0;
    // Two empty texts have equal hashes; the sizes keep an unset secret from matching an empty
    // one.
    return same && a_size > 0 && b_size > 0;
}

std::string web_sha256_hex(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

std::string web_cookie_value(const std::string& header, const char* name) {
    size_t name_size = strlen(name);
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t a = at;
        while (a < end && (header[a] == ' ' || header[a] == '\t')) ++a;
        // The length test keeps the look at the '=' inside this part. The '=' must follow
        // directly: "yarrow_session_80" does not match "yarrow_session_8080=x".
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

// Browsers share cookies between the ports of a host, so the port in the name keeps two consoles
// there from overwriting each other's.
std::string web_cookie_name(int port) {
    return "yarrow_session_" + std::to_string(port);
}

std::string web_session_cookie(const std::string& name, const std::string& id, int64_t max_age_s,
                               bool secure) {
    // The parts are joined unescaped, so name and id must hold no ';'. Ids from web_session_issue
    // are hex digits.
    return name + "=" + id +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age_s) +
           (secure ? "; Secure" : "");
}

bool web_session_issue(WebSessions* s, const std::string& origin, int64_t now_s, int64_t life_s,
                       WebIssued* out) {
    if (!web_random_hex(WEB_SESSION_BYTES, &out->id) ||
        !web_random_hex(WEB_SESSION_BYTES, &out->key))
        return false;
    // New sessions go to the back, so the front one, issued first, makes room.
    if (s->list.size() >= WEB_MAX_SESSIONS) s->list.erase(s->list.begin());
    s->list.push_back(
        {web_sha256_hex(out->id), web_sha256_hex(out->key), lower(origin), now_s + life_s});
    return true;
}

// Gives an index into the list, or -1. Key, origin and expiry are not checked here;
// web_session_find does that. The loop does not stop at a match, so its length does not tell the
// place.
int web_session_of_cookie(const WebSessions& s, const std::string& cookie_header,
                          const char* name) {
    std::string value = web_cookie_value(cookie_header, name);
    if (value.empty()) return -1;
    std::string hash = web_sha256_hex(value);
    int found = -1;
    for (size_t i = 0; i < s.list.size(); ++i)
        if (CRYPTO_memcmp(hash.data(), s.list[i].id_hash.data(), hash.size()) == 0 &&
            s.list[i].id_hash.size() == hash.size())
            found = int(i);
    return found;
}

int web_session_find(const WebSessions& s, const std::string& cookie_header, const char* name,
                     const std::string& key, const std::string& origin, int64_t now_s) {
    int i = web_session_of_cookie(s, cookie_header, name);
    if (i < 0 || key.empty()) return -1;
    const WebSession& e = s.list[size_t(i)];
    std::string hash = web_sha256_hex(key);
    bool key_ok = e.key_hash.size() == hash.size() &&
                  CRYPTO_memcmp(hash.data(), e.key_hash.data(), hash.size()) == 0;
    // The stored origin is in lower case already. A session is over in the very second of expires,
    // as in web_sessions_expire.
    if (!key_ok || e.origin != lower(origin) || now_s >= e.expires) return -1;
    return i;
}

bool web_sessions_expire(WebSessions* s, int64_t now_s) {
    size_t before = s->list.size();
    s->list.erase(std::remove_if(s->list.begin(), s->list.end(),
                                 [&](const WebSession& e) { return now_s >= e.expires; }),
                  s->list.end());
    return s->list.size() != before;
}

std::string web_sessions_file(const std::string& token_file) {
    return token_file + ".sessions";
}

bool web_sessions_load(const std::string& path, WebSessions* s, int64_t now_s, std::string* error) {
    s->list.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // No file yet means no sessions, which is not an error.
    if (fd < 0 && errno == ENOENT) return true;
    if (fd < 0) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    if (!private_file(fd, path, error)) {
        close(fd);
        return false;
    }
    // Reading stops once 256 KB are held, so a huge file cannot fill the memory.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 256 * 1024) text.append(buf, n);
    close(fd);
    // A line a session: v1 ID-SHA256 KEY-SHA256 EXPIRES ORIGIN
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Sized for the widths in the sscanf below plus the closing zero: 64 and 255 characters.
        char id[65], key[65], origin[256];
        long long expires;
        std::string line = text.substr(at, end - at);
        // A line that does not parse, has a shorter hash or is out of date is skipped, and the
        // rest still load.
        if (sscanf(line.c_str(), "v1 %64[0-9a-f] %64[0-9a-f] %lld %255s", id, key, &expires,
                   origin) == 4 &&
            strlen(id) == 64 && strlen(key) == 64 && expires > now_s &&
            s->list.size() < WEB_MAX_SESSIONS)
            s->list.push_back({id, key, origin, expires});
        at = end + 1;
    }
    return true;
}

bool web_sessions_save(const std::string& path, const WebSessions& s, std::string* error) {
    std::string text;
    for (const WebSession& e : s.list)
        text += "v1 " + e.id_hash + " " + e.key_hash + " " + std::to_string(e.expires) + " " +
                e.origin + "\n";
    return write_private(path, text, error);
}

bool web_token_renew(const std::string& path, std::string* token, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // A file already there must pass the same check as in web_token_load before it is
        // replaced.
        bool ok = private_file(fd, path, error);
        close(fd);
        if (!ok) return false;
    } else if (errno != ENOENT) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    } else {
        make_parent(path);
    }
    // The token is filled in before the files are written, so the caller may use it only after a
    // true result.
    if (!web_random_hex(WEB_TOKEN_BYTES, token)) {
        *error = "the kernel gives no random bytes for a token";
        return false;
    }
    // The sessions are emptied first: if the second write fails, the old token stays and its saved
    // sessions are gone. The other order could leave old sessions beside a new token.
    std::string sessions = web_sessions_file(path);
    if (!write_private(sessions, "", error) || !write_private(path, *token + "\n", error))
        return false;
    return true;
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
    // Failures move global_due_us ahead of now. With a burst of 10 at 1 s each, say, nine at once
    // make 9 s and a try is still allowed; ten make 10 s, and the wait is 1 s.
    int64_t spent = r->global_due_us - now_us;  // of the budget, in time
    int64_t budget = WEB_RATE_GLOBAL_BURST * WEB_RATE_GLOBAL_EVERY_US;
    if (spent > budget - WEB_RATE_GLOBAL_EVERY_US)
        *wait_us = spent - budget + WEB_RATE_GLOBAL_EVERY_US;
    WebRateEntry* e = rate_find(r, address, now_us);
    // Where both limits apply, the longer wait counts.
    if (e && now_us < e->blocked_until_us)
        *wait_us = std::max(*wait_us, e->blocked_until_us - now_us);
    return *wait_us == 0;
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
    // Charged for the free failures too. Starting from now at the earliest means that quiet time
    // does not add up to more than the full budget.
    r->global_due_us = std::max(r->global_due_us, now_us) + WEB_RATE_GLOBAL_EVERY_US;
    if (e->failures <= WEB_RATE_FREE) return 0;
    // The first failure past the free ones gives 0 and so the first block; the next ones double
    // it, up to the maximum.
    int over = e->failures - WEB_RATE_FREE - 1;
    int64_t block = WEB_RATE_FIRST_BLOCK_US;
    while (over-- > 0 && block < WEB_RATE_MAX_BLOCK_US) block *= 2;
    block = std::min(block, WEB_RATE_MAX_BLOCK_US);
    e->blocked_until_us = now_us + block;
    return block;
}

// Forgets the address's failures and its block; what was charged to the global budget stays.
void web_rate_passed(WebRateLimit* r, const std::string& address) {
    r->entries.erase(std::remove_if(r->entries.begin(), r->entries.end(),
                                    [&](const WebRateEntry& e) { return e.address == address; }),
                     r->entries.end());
}
