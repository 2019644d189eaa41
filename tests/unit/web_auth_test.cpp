// The web console's access checks: the token file, secrets compared, the
// session cookie, the Origin of a WebSocket and the rate limit per address.
#include "console/web_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks the web console's access rules against real files in a temporary directory and against
// tables of headers, secrets and times. The file tests each own a TempDir, which is removed with
// all its contents when the test ends, and use write_file to set up text and permissions. The
// session and rate limit tests keep their state in a local object and pass the time in as a
// number, so they never wait for a clock. In the rate limit tests the order of calls matters,
// since each failure builds on the ones before it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/yarrow-web-auth-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() {
        // The overload that takes an error code reports a failed removal through it instead of
        // throwing, which would end the program from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the mode changes. chmod then sets the mode exactly, whatever the umask made of the new file.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST(WebAuth, TokenIsMadeOnceKeptPrivateAndReadBack) {
    TempDir dir;
    // Neither config nor config/yarrow exists yet, so the load has to make the directories as well
    // as the file.
    std::string file = dir.path + "/config/yarrow/web-token";
    std::string token, again, error;
    bool made = false;
    ASSERT_TRUE(web_token_load(file, &token, &made, &error)) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ(token.size(), 2 * WEB_TOKEN_BYTES);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path + "/config/yarrow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // made is still true from the first load, so the check below also shows that the call sets it
    // back to false.
    ASSERT_TRUE(web_token_load(file, &again, &made, &error)) << error;
    EXPECT_FALSE(made);
    EXPECT_EQ(again, token);

    std::string other;
    TempDir dir2;
    ASSERT_TRUE(web_token_load(dir2.path + "/t", &other, &made, &error));
    EXPECT_NE(other, token) << "every token is drawn afresh";
}

TEST(WebAuth, TokenFilesThatAreRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* error;
    } cases[] = {
        {"others may read it", std::string(64, 'a'), 0644, "may be read by other users"},
        {"too short", std::string(31, 'a') + "\n", 0600, "holds no token"},
        {"not hex", std::string(40, 'z'), 0600, "holds no token"},
        {"empty", "", 0600, "holds no token"},
    };
    // Each row breaks one rule only: the 0644 file holds a well-formed token, and the 40 letters z
    // are long enough but not hex. The short one has 31 digits where 32 are accepted below.
    for (const auto& c : cases) {
        std::string file = dir.path + "/" + c.name;
        write_file(file, c.text, c.mode);
        std::string token, error;
        bool made;
        EXPECT_FALSE(web_token_load(file, &token, &made, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    std::string link = dir.path + "/link", token, error;
    // The target would be accepted under its own name, so the refusal can only come from the link.
    write_file(dir.path + "/real", std::string(64, 'b'), 0600);
    ASSERT_EQ(symlink((dir.path + "/real").c_str(), link.c_str()), 0);
    bool made;
    EXPECT_FALSE(web_token_load(link, &token, &made, &error)) << "a link is never followed";

    std::string chosen = dir.path + "/chosen";
    // 32 hex digits of 4 bits give the 128 bits. The line ending is cut off, and the capitals come
    // back unchanged.
    write_file(chosen, std::string(32, 'C') + "\r\n", 0600);
    ASSERT_TRUE(web_token_load(chosen, &token, &made, &error)) << error;
    EXPECT_EQ(token, std::string(32, 'C')) << "a token of 128 bits chosen by hand";
}

TEST(WebAuth, SecretsEqualOnlyWhenAllTheirBytesAre) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"abcdef", "abcdef", true},
        {"abcdef", "abcdeg", false},
        {"abcdef", "abcde", false},
        {"abcde", "abcdef", false},
        {"", "", false},
        {"x", "", false},
        {std::string("ab\0d", 4), std::string("ab\0c", 4), false},
    };
    // Lengths are passed along, so a zero byte does not end the comparison: the last row differs
    // only after one, where a C string comparison would stop at "ab" and find them equal. Two
    // empty secrets count as different, so an unset secret matches nothing.
    for (const auto& c : cases)
        EXPECT_EQ(web_secret_equal(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.equal)
            << c.a << " / " << c.b;
}

TEST(WebAuth, CookieValueIsFoundByItsWholeName) {
    struct Case {
        const char* header;
        const char* value;
    } cases[] = {
        {"yarrow_session=abc", "abc"},
        {"a=1; yarrow_session=abc; b=2", "abc"},
        {"a=1;yarrow_session=abc ", "abc"},
        {"xyarrow_session=abc", ""},
        {"yarrow_session_old=abc", ""},
        {"yarrow_session", ""},
        {"yarrow_session=", ""},
        {"", ""},
    };
    // A missing cookie and an empty one both give an empty string, so callers cannot tell them
    // apart. The space after a semicolon is optional, and one after the value is not part of it.
    for (const auto& c : cases)
        EXPECT_EQ(web_cookie_value(c.header, "yarrow_session"), c.value) << c.header;
}

TEST(WebAuth, SessionsAreSignedInUntilCrowdedOut) {
    WebSessions s;
    std::string id = web_session_new(&s);
    ASSERT_EQ(id.size(), 2 * WEB_SESSION_BYTES);
    EXPECT_TRUE(web_session_valid(s, "theme=dark; yarrow_session=" + id));
    EXPECT_FALSE(web_session_valid(s, "yarrow_session=" + id.substr(1)));
    EXPECT_FALSE(web_session_valid(s, "yarrow_session=" + std::string(32, '0')));
    EXPECT_FALSE(web_session_valid(s, ""));
    // With the session made above this is one more than the table holds, so exactly one has to go.
    for (size_t i = 0; i < WEB_MAX_SESSIONS; ++i) web_session_new(&s);
    EXPECT_FALSE(web_session_valid(s, "yarrow_session=" + id)) << "the oldest goes";
    EXPECT_EQ(s.ids.size(), WEB_MAX_SESSIONS);

    std::string cookie = web_session_cookie("abc", false);
    // 2592000 seconds are 30 days.
    EXPECT_EQ(cookie, "yarrow_session=abc; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000");
    EXPECT_NE(web_session_cookie("abc", true).find("; Secure"), std::string::npos);
}

TEST(WebAuth, OriginMustBeThisServersPage) {
    std::vector<std::string> none, proxy = {"https://bbs.example.org"};
    struct Case {
        const char* origin;
        const char* host;
        const std::vector<std::string>* extra;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8023", "127.0.0.1:8023", &none, true},
        {"https://BBS.example.org:8443", "bbs.example.org:8443", &none, true},
        {"http://127.0.0.1:8024", "127.0.0.1:8023", &none, false},
        {"http://evil.example", "127.0.0.1:8023", &none, false},
        {"http://127.0.0.1:8023.evil.example", "127.0.0.1:8023", &none, false},
        {"http://user@127.0.0.1:8023", "127.0.0.1:8023", &none, false},
        {"null", "127.0.0.1:8023", &none, false},
        {"", "127.0.0.1:8023", &none, false},
        {"ftp://127.0.0.1:8023", "127.0.0.1:8023", &none, false},
        {"http://127.0.0.1:8023", "", &none, false},
        {"https://bbs.example.org", "127.0.0.1:8023", &proxy, true},
        {"https://bbs.example.org.evil", "127.0.0.1:8023", &proxy, false},
    };
    // The origin's host and port must equal the Host header as a whole, apart from case, so a
    // longer name that merely starts with it fails. An origin from the extra list passes even
    // though Host differs, as it does behind a proxy.
    for (const auto& c : cases)
        EXPECT_EQ(web_origin_allowed(c.origin, c.host, *c.extra), c.allowed)
            << c.origin << " to " << c.host;
}

TEST(WebAuth, RateLimitLetsAFewThroughThenDoublesTheWait) {
    WebRateLimit r;
    int64_t now = 1000000000, wait;
    // Times are in microseconds, so this is one second.
    const int64_t s = 1000000;
    for (int i = 0; i < WEB_RATE_FREE; ++i) {
        EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", now, &wait));
        EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now), 0) << i;
    }
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now), 1 * s);
    EXPECT_FALSE(web_rate_allowed(&r, "10.0.0.1", now + s / 2, &wait));
    EXPECT_EQ(wait, s / 2);
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.2", now, &wait)) << "another address goes on";
    // The wait is over at its very last microsecond: blocked at now for 1 s, the address may try
    // again at exactly now + s.
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", now + s, &wait));
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + s), 2 * s);
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + 3 * s), 4 * s);
    // These failures fall inside the 4 s wait that began at now + 3 s. They still count, and the
    // doubling stops at the maximum.
    for (int i = 0; i < 20; ++i) web_rate_failed(&r, "10.0.0.1", now + 4 * s);
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + 4 * s), WEB_RATE_MAX_BLOCK_US);

    // A quiet address is forgotten once its wait is over; a success forgets at once.
    int64_t later = now + 4 * s + WEB_RATE_MAX_BLOCK_US + WEB_RATE_FORGET_US;
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", later, &wait));
    // A result of 0 shows that the count began again, for otherwise this failure would have earned
    // another long wait.
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", later), 0);
    for (int i = 0; i < 5; ++i) web_rate_failed(&r, "10.0.0.3", now);
    web_rate_passed(&r, "10.0.0.3");
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.3", now, &wait));
}

TEST(WebAuth, RateLimitHoldsABoundedTable) {
    WebRateLimit r;
    for (size_t i = 0; i < WEB_RATE_ADDRESSES + 100; ++i)
        web_rate_failed(&r, "10.1." + std::to_string(i), int64_t(i));
    EXPECT_EQ(r.entries.size(), WEB_RATE_ADDRESSES);
    int64_t wait;
    // The table is full when this address arrives, so another entry has to make room. Its own
    // entry must then last through all ten failures for the wait to build up.
    for (int i = 0; i < 10; ++i) web_rate_failed(&r, "10.9.9.9", 5000);
    EXPECT_FALSE(web_rate_allowed(&r, "10.9.9.9", 5001, &wait)) << "the newest is kept";
}

}  // namespace
