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

// Gives each test a directory of its own. The destructor runs on every way out of a test,
// including the early return of a failed ASSERT, so files from one test are not found by the next.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // rather than a pointer to a literal.
        char t[] = "/tmp/yarrow-web-auth-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() {
        // The overload taking an error_code reports failure through it instead of throwing; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// mode changes. The mode is set by chmod because a newly created file would have its mode cut down
// by the umask; that also lets a case ask for 0400, since the text is already written by then. The
// parent directory must exist.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST(WebAuth, TokenIsMadeOnceKeptPrivateAndReadBack) {
    TempDir dir;
    // Neither config nor yarrow exists yet, so the load has to create both directories as well as
    // the file; the directory mode is checked further down.
    std::string file = dir.path + "/config/yarrow/web-token";
    std::string token, again, error;
    bool made = false;
    ASSERT_TRUE(web_token_load(file, &token, &made, &error)) << error;
    EXPECT_TRUE(made);
    // Two hex digits stand for each random byte.
    EXPECT_EQ(token.size(), 2 * WEB_TOKEN_BYTES);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path + "/config/yarrow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The flag is still true from the first call, so seeing false here shows that the load sets it
    // in both directions.
    ASSERT_TRUE(web_token_load(file, &again, &made, &error)) << error;
    EXPECT_FALSE(made);
    EXPECT_EQ(again, token);

    // A second directory is needed because a load from the first would only read the existing
    // token back.
    std::string other;
    TempDir dir2;
    ASSERT_TRUE(web_token_load(dir2.path + "/t", &other, &made, &error));
    EXPECT_NE(other, token) << "every token is drawn afresh";
}

// Each row has one thing wrong, and the text looked for in the error tells which check refused it.
// The first has 64 good digits and a bad mode; 31 digits is one under the minimum; 40 z's are long
// enough, so only the alphabet is at fault. The names double as file names, so they must be unique
// and hold no slash.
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
    for (const auto& c : cases) {
        std::string file = dir.path + "/" + c.name;
        write_file(file, c.text, c.mode);
        std::string token, error;
        bool made;
        EXPECT_FALSE(web_token_load(file, &token, &made, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    std::string link = dir.path + "/link", token, error;
    // The target would pass by itself, with 64 hex digits and mode 0600, so the refusal below can
    // only come from the link.
    write_file(dir.path + "/real", std::string(64, 'b'), 0600);
    ASSERT_EQ(symlink((dir.path + "/real").c_str(), link.c_str()), 0);
    bool made;
    EXPECT_FALSE(web_token_load(link, &token, &made, &error)) << "a link is never followed";

    std::string chosen = dir.path + "/chosen";
    // The line ending is CR LF, as some editors leave it. The load must strip both characters and
    // keep the capitals as typed; 32 digits of 4 bits make the 128.
    write_file(chosen, std::string(32, 'C') + "\r\n", 0600);
    ASSERT_TRUE(web_token_load(chosen, &token, &made, &error)) << error;
    EXPECT_EQ(token, std::string(32, 'C')) << "a token of 128 bits chosen by hand";
}

// The contents are valid in every row, so the mode alone decides. Owner-only modes are held,
// read-only 0400 among them; a single group or other bit refuses the file, even when it grants
// writing and not reading, as in 0602 and 0620.
TEST(WebAuth, TokenFileModes) {
    TempDir dir;
    struct Case {
        mode_t mode;
        bool held;
    } cases[] = {{0600, true},  {0400, true},  {0640, false}, {0604, false},
                 {0660, false}, {0644, false}, {0602, false}, {0620, false}};
    for (const auto& c : cases) {
        // The number is written in decimal, so 0600 gives mode384. It only has to differ between
        // rows.
        std::string file = dir.path + "/mode" + std::to_string(c.mode);
        write_file(file, std::string(64, 'a'), c.mode);
        std::string token, error;
        bool made;
        EXPECT_EQ(web_token_load(file, &token, &made, &error), c.held) << std::oct << c.mode;
    }
}

TEST(WebAuth, TokenLengthIsWhatTheMessageSays) {
    TempDir dir;
    // Values on both sides of each limit: 31 and 32, 250 and 251. The newline added below does not
    // count as a digit, so the file for 250 is 251 bytes long and must still be accepted.
    for (size_t n : {31, 32, 250, 251, 253, 300}) {
        std::string file = dir.path + "/len" + std::to_string(n), token, error;
        write_file(file, std::string(n, 'a') + "\n", 0600);
        bool made, held = n >= 32 && n <= 250;
        EXPECT_EQ(web_token_load(file, &token, &made, &error), held) << n;
        if (!held) {
            EXPECT_NE(error.find("32 to 250 hex digits"), std::string::npos) << error;
        }
    }
}

// Lengths are passed explicitly, so the rows with a NUL inside differ in their fourth byte, where
// a C string comparison would stop early and call them equal. Two empty secrets are unequal on
// purpose: a secret that was never set must not match a request that sends none.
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
    for (const auto& c : cases)
        EXPECT_EQ(web_secret_equal(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.equal)
            << c.a << " / " << c.b;
}

// The name has to match from its first character up to the equals sign, so neither a longer prefix
// nor a longer suffix counts. Spaces around a pair are dropped. A cookie that is absent and one
// that is empty both give the empty string, so callers cannot tell them apart.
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
    for (const auto& c : cases)
        EXPECT_EQ(web_cookie_value(c.header, "yarrow_session"), c.value) << c.header;
}

// A browser's session: the cookie (name of this port) and the key its page
// keeps, for the origin it was issued to, until it expires.
struct Browser {
    WebIssued issued;
    // Another cookie is put in front so that the lookup has to step past it. The key is not part
    // of the header; tests pass it separately, as the second secret a session needs.
    std::string cookie(const char* name = "yarrow_session_8023") const {
        return std::string("theme=dark; ") + name + "=" + issued.id;
    }
};

TEST(WebAuth, SeveralSessionsAreSignedInAtOnceUntilCrowdedOut) {
    const std::string origin = "http://127.0.0.1:8023";
    const char* name = "yarrow_session_8023";
    // Times here are in seconds, and the tests pass the clock in, so nothing has to wait.
    const int64_t now = 1700000000, day = 86400;
    WebSessions s;
    Browser phone, laptop, tablet;
    // The phone is issued first, which makes it the one to be crowded out further down.
    for (Browser* b : {&phone, &laptop, &tablet})
        ASSERT_TRUE(web_session_issue(&s, origin, now, day, &b->issued));
    EXPECT_EQ(phone.issued.id.size(), 2 * WEB_SESSION_BYTES);
    for (Browser* b : {&phone, &laptop, &tablet})
        EXPECT_GE(web_session_find(s, b->cookie(), name, b->issued.key, origin, now), 0)
            << "every session is signed in, not only the newest";

    // Each row departs from the working lookup above in one respect, so each shows that one check
    // is enough to refuse. The expired row asks at exactly now + day: the end of the lifetime is
    // already outside it, while one second earlier, tried below, is inside.
    struct Case {
        const char* what;
        std::string cookie, key, origin;
        int64_t when;
    } refused[] = {
        {"another session's key", phone.cookie(), laptop.issued.key, origin, now},
        {"no key", phone.cookie(), "", origin, now},
        {"the cookie of another port", phone.cookie("yarrow_session_8024"), phone.issued.key,
         origin, now},
        {"a cookie cut short", "yarrow_session_8023=" + phone.issued.id.substr(1), phone.issued.key,
         origin, now},
        {"another origin", phone.cookie(), phone.issued.key, "http://127.0.0.1:9000", now},
        {"expired", phone.cookie(), phone.issued.key, origin, now + day},
        {"no cookie", "", phone.issued.key, origin, now},
    };
    for (const auto& c : refused)
        EXPECT_EQ(web_session_find(s, c.cookie, name, c.key, c.origin, c.when), -1) << c.what;
    EXPECT_GE(web_session_find(s, phone.cookie(), name, phone.issued.key, "HTTP://127.0.0.1:8023",
                               now + day - 1),
              0)
        << "an origin is the same whatever its case, and a session lives to its end";

    // Three sessions exist already, so adding the maximum less two brings the number issued to one
    // over the limit. Exactly one must go: the phone is lost and the laptop, second oldest, stays.
    for (size_t i = 0; i < WEB_MAX_SESSIONS - 2; ++i) {
        WebIssued more;
        web_session_issue(&s, origin, now, day, &more);
    }
    EXPECT_EQ(web_session_find(s, phone.cookie(), name, phone.issued.key, origin, now), -1)
        << "the oldest goes";
    EXPECT_GE(web_session_find(s, laptop.cookie(), name, laptop.issued.key, origin, now), 0);
    EXPECT_EQ(s.list.size(), WEB_MAX_SESSIONS);
    // All sessions share the same start and lifetime, so this one moment ends them all.
    EXPECT_TRUE(web_sessions_expire(&s, now + day));
    EXPECT_TRUE(s.list.empty());

    EXPECT_EQ(web_cookie_name(8023), name);
    EXPECT_EQ(web_session_cookie(name, "abc", day, false),
              "yarrow_session_8023=abc; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400");
    EXPECT_NE(web_session_cookie(name, "abc", day, true).find("; Secure"), std::string::npos);
}

// Saves two sessions, looks for their secrets in the raw file, then loads it into an empty object
// as a restarted server would. What is stored must still be enough to recognise the id and key a
// browser presents.
TEST(WebAuth, SessionsAreKeptAcrossARestartAndNeverInTheClear) {
    TempDir dir;
    const std::string origin = "https://bbs.example:8443", file = dir.path + "/web-token.sessions";
    const int64_t now = 1700000000;
    WebSessions s;
    Browser kept, short_lived;
    ASSERT_TRUE(web_session_issue(&s, origin, now, 86400, &kept.issued));
    // This one ends at now + 10, before the load at now + 60, so only the other may come back.
    ASSERT_TRUE(web_session_issue(&s, origin, now, 10, &short_lived.issued));
    std::string error;
    ASSERT_TRUE(web_sessions_save(file, s, &error)) << error;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& secret : {kept.issued.id, kept.issued.key, short_lived.issued.key})
        EXPECT_EQ(text.find(secret), std::string::npos) << "no secret in the clear";

    WebSessions again;
    ASSERT_TRUE(web_sessions_load(file, &again, now + 60, &error)) << error;
    EXPECT_GE(web_session_find(again, kept.cookie(), "yarrow_session_8023", kept.issued.key, origin,
                               now + 60),
              0);
    EXPECT_EQ(again.list.size(), 1u) << "what expired is not read back";

    // The sessions file is held to the same privacy rule as the token file.
    chmod(file.c_str(), 0644);
    EXPECT_FALSE(web_sessions_load(file, &again, now, &error));
    EXPECT_NE(error.find("may be read by other users"), std::string::npos) << error;
    WebSessions none;
    // A file that does not exist is no error: it is the normal state before any session was saved,
    // and gives an empty list.
    EXPECT_TRUE(web_sessions_load(dir.path + "/absent", &none, now, &error));
    EXPECT_TRUE(none.list.empty());
}

TEST(WebAuth, ANewTokenEndsEverySession) {
    TempDir dir;
    std::string file = dir.path + "/web-token", token, renewed, error;
    bool made;
    ASSERT_TRUE(web_token_load(file, &token, &made, &error)) << error;
    WebSessions s;
    WebIssued issued;
    // Issued at second 1 for a day and loaded back at second 2, the session is far from expired,
    // so an empty list at the end can only be due to the renewal.
    web_session_issue(&s, "http://127.0.0.1:8023", 1, 86400, &issued);
    // The path is derived from the token's path. The renewal is given only the token file, so both
    // must agree on where the sessions lie.
    ASSERT_TRUE(web_sessions_save(web_sessions_file(file), s, &error));
    ASSERT_TRUE(web_token_renew(file, &renewed, &error)) << error;
    EXPECT_NE(renewed, token);
    ASSERT_TRUE(web_token_load(file, &token, &made, &error)) << error;
    EXPECT_EQ(token, renewed);
    // s still holds the issued session, so this also shows that a load replaces the old contents
    // instead of adding to them.
    ASSERT_TRUE(web_sessions_load(web_sessions_file(file), &s, 2, &error)) << error;
    EXPECT_TRUE(s.list.empty());
}

// Without an extra list, the origin's host and port must equal the Host header in full, whatever
// the case, with http or https as the scheme. Look-alikes that merely begin with the right host,
// or put a user name before it, fail. An empty Host matches nothing. An extra origin, for a server
// behind a proxy, is also compared whole, so a longer name starting with it is refused.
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
    for (const auto& c : cases)
        EXPECT_EQ(web_origin_allowed(c.origin, c.host, *c.extra), c.allowed)
            << c.origin << " to " << c.host;
}

// The clock is in microseconds. The first WEB_RATE_FREE failures return no wait, the next returns
// 1 s, and each one after that doubles it: 2 s at now + 1 s, then 4 s at now + 3 s, when the 2 s
// have just run out.
TEST(WebAuth, RateLimitLetsAFewThroughThenDoublesTheWait) {
    WebRateLimit r;
    int64_t now = 1000000000, wait;
    const int64_t s = 1000000;
    for (int i = 0; i < WEB_RATE_FREE; ++i) {
        EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", now, &wait));
        EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now), 0) << i;
    }
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now), 1 * s);
    EXPECT_FALSE(web_rate_allowed(&r, "10.0.0.1", now + s / 2, &wait));
    // Half of the 1 s block has passed, so the wait reported is what remains, not the whole block.
    EXPECT_EQ(wait, s / 2);
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.2", now, &wait)) << "another address goes on";
    // The block ends exactly at now + s; that instant is already allowed.
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", now + s, &wait));
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + s), 2 * s);
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + 3 * s), 4 * s);
    // Failures count even while the address is blocked. Doubling 4 s twenty times would pass four
    // million seconds, so the next result shows the cap holding.
    for (int i = 0; i < 20; ++i) web_rate_failed(&r, "10.0.0.1", now + 4 * s);
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", now + 4 * s), WEB_RATE_MAX_BLOCK_US);

    // A quiet address is forgotten once its wait is over; a success forgets at once.
    int64_t later = now + 4 * s + WEB_RATE_MAX_BLOCK_US + WEB_RATE_FORGET_US;
    // The last failure was at now + 4 s with the longest block, so this moment is that block plus
    // the full forgetting time. The next failure returns 0 again, as a first one does.
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.1", later, &wait));
    EXPECT_EQ(web_rate_failed(&r, "10.0.0.1", later), 0);
    for (int i = 0; i < 5; ++i) web_rate_failed(&r, "10.0.0.3", later);
    web_rate_passed(&r, "10.0.0.3");
    EXPECT_TRUE(web_rate_allowed(&r, "10.0.0.3", later, &wait));
}

// Each address fails just once, so its own limit never comes into play and only the shared budget
// can refuse it. The numbering keeps them distinct: i = 999 gives 10.2.3.249.
TEST(WebAuth, ManyAddressesShareOneBudget) {
    WebRateLimit r;
    int64_t wait, now = 1000000000;
    int let_through = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string address = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        // A refused attempt is not recorded as a failure, just as a caller would turn it away
        // before checking any secret.
        if (!web_rate_allowed(&r, address, now, &wait)) continue;
        ++let_through;
        web_rate_failed(&r, address, now);
    }
    // The clock stands still during the loop, so nothing is refilled and the count equals the
    // burst exactly.
    EXPECT_EQ(let_through, WEB_RATE_GLOBAL_BURST) << "a thousand addresses, one budget";
    EXPECT_FALSE(web_rate_allowed(&r, "10.3.0.1", now, &wait));
    // One attempt comes back per interval, so with an empty budget the wait is one whole interval.
    EXPECT_EQ(wait, WEB_RATE_GLOBAL_EVERY_US);
    EXPECT_TRUE(web_rate_allowed(&r, "10.3.0.1", now + WEB_RATE_GLOBAL_EVERY_US, &wait))
        << "the budget comes back";
}

// Feeds in 100 more distinct addresses than the table holds, each one microsecond after the last,
// so entries must be dropped to make room. The strings serve only as keys and need not be complete
// addresses.
TEST(WebAuth, RateLimitHoldsABoundedTable) {
    WebRateLimit r;
    for (size_t i = 0; i < WEB_RATE_ADDRESSES + 100; ++i)
        web_rate_failed(&r, "10.1." + std::to_string(i), int64_t(i));
    EXPECT_EQ(r.entries.size(), WEB_RATE_ADDRESSES);
    int64_t wait;
    // A new address must still get an entry in a full table and keep it across repeated failures;
    // otherwise its count would start over and it would never be blocked.
    for (int i = 0; i < 10; ++i) web_rate_failed(&r, "10.9.9.9", 5000);
    EXPECT_FALSE(web_rate_allowed(&r, "10.9.9.9", 5001, &wait)) << "the newest is kept";
}

}  // namespace
