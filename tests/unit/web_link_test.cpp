// One-time sign-in links: made from the token and the time, taken once by
// the console whose token and port made them, within their few minutes.
#include "console/web_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kToken(64, 'a');
constexpr int kPort = 8443;
constexpr int64_t kStart = 1800000000;  // the console started then

TEST(WebLink, TakenOnceByTheConsoleThatMadeIt) {
    // Token and port in a row are those the link is made with; it is always taken with kToken and
    // kPort, so a row that differs in either has to come out as forged.
    struct Case {
        const char* what;
        std::string token;
        int port;
        // The lifetime counts from the issue time and its last second is included: issued at +10,
        // a link is good up to +10 plus the lifetime and expired one second later.
        int64_t issued, taken;
        WebLinkVerdict first;
    } cases[] = {
        {"at once", kToken, kPort, kStart + 10, kStart + 12, WEB_LINK_OK},
        {"at the last second", kToken, kPort, kStart + 10, kStart + 10 + WEB_LINK_LIFETIME_S,
         WEB_LINK_OK},
        {"a second late", kToken, kPort, kStart + 10, kStart + 11 + WEB_LINK_LIFETIME_S,
         WEB_LINK_EXPIRED},
        {"made before the console started", kToken, kPort, kStart - 1, kStart + 5,
         WEB_LINK_EXPIRED},
        {"from far ahead", kToken, kPort, kStart + 1000, kStart + 10, WEB_LINK_EXPIRED},
        {"another token", std::string(64, 'b'), kPort, kStart + 10, kStart + 12, WEB_LINK_FORGED},
        {"another port", kToken, kPort + 1, kStart + 10, kStart + 12, WEB_LINK_FORGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebLinks links;
        // Links issued before this moment are refused however young they are, as in the row issued
        // at -1 and taken at +5. A new WebLinks has no record of links used earlier, so this keeps
        // them from being taken again.
        links.started_s = kStart;
        std::string link = web_link_make(c.token, c.port, c.issued);
        ASSERT_FALSE(link.empty());
        EXPECT_EQ(web_link_take(&links, kToken, kPort, link, c.taken), c.first);
        if (c.first == WEB_LINK_OK) {
            // The arguments are the same as before, so nothing but the record in links can change
            // the verdict.
            EXPECT_EQ(web_link_take(&links, kToken, kPort, link, c.taken), WEB_LINK_USED);
        }
    }
}

TEST(WebLink, TwoLinksOfTheSameSecondAreTwoLinks) {
    WebLinks links;
    links.started_s = kStart;
    std::string a = web_link_make(kToken, kPort, kStart + 5),
                b = web_link_make(kToken, kPort, kStart + 5);
    // Token, port and second are equal, so the link has to contain something more that differs;
    // otherwise the second person's link would count as used.
    EXPECT_NE(a, b);
    EXPECT_EQ(web_link_take(&links, kToken, kPort, a, kStart + 6), WEB_LINK_OK);
    EXPECT_EQ(web_link_take(&links, kToken, kPort, b, kStart + 6), WEB_LINK_OK);
}

TEST(WebLink, AlteredOrMalformedLinksAreRefused) {
    WebLinks links;
    links.started_s = kStart;
    std::string good = web_link_make(kToken, kPort, kStart + 5);
    std::string later_time = good;
    // Flipping the lowest bit turns the digit 5 into 4. The link stays well formed and its time
    // stays after the console's start, so the MAC is what has to refuse it.
    later_time[good.find('-') - 1] ^= 1;  // the time moved, the MAC kept
    std::string mac_flipped = good;
    // Swapping in another digit keeps the length and form valid, which makes the verdict forged
    // and not malformed.
    mac_flipped.back() = mac_flipped.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string link;
        WebLinkVerdict verdict;
    } cases[] = {
        {"the time changed", later_time, WEB_LINK_FORGED},
        {"the MAC changed", mac_flipped, WEB_LINK_FORGED},
        {"empty", "", WEB_LINK_MALFORMED},
        {"the token itself", kToken, WEB_LINK_MALFORMED},
        {"short MAC", good.substr(0, good.size() - 2), WEB_LINK_MALFORMED},
        {"a sign in the time", "-" + good, WEB_LINK_MALFORMED},
        {"a huge time", std::string(40, '9') + good.substr(good.find('-')), WEB_LINK_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web_link_take(&links, kToken, kPort, c.link, kStart + 6), c.verdict);
    }
    // All the refused links went through this same WebLinks, so this shows that a refusal doesn't
    // use up the genuine link.
    EXPECT_EQ(web_link_take(&links, kToken, kPort, good, kStart + 6), WEB_LINK_OK);
}

TEST(WebLink, UsedLinksAreForgottenOnlyOnceExpiredAndAreBounded) {
    WebLinks links;
    links.started_s = kStart;
    // Fills the record to its limit with different links of one second, all of which run out
    // together.
    for (size_t i = 0; i < WEB_LINK_MAX_USED; ++i)
        ASSERT_EQ(web_link_take(&links, kToken, kPort, web_link_make(kToken, kPort, kStart + 1),
                                kStart + 2),
                  WEB_LINK_OK);
    std::string more = web_link_make(kToken, kPort, kStart + 100);
    // A valid link is refused rather than an unexpired record dropped. This needs a lifetime of at
    // least 100 seconds, or the links issued at +1 would already have expired at +101.
    EXPECT_EQ(web_link_take(&links, kToken, kPort, more, kStart + 101), WEB_LINK_FULL);
    // Once the first ones have expired there is room again, and a used
    // link is remembered until it could no longer be taken anyway.
    EXPECT_EQ(web_link_take(&links, kToken, kPort, more, kStart + 2 + WEB_LINK_LIFETIME_S),
              WEB_LINK_OK);
    // This is the link's own last valid second, so the answer has to come from the record and not
    // from expiry.
    EXPECT_EQ(web_link_take(&links, kToken, kPort, more, kStart + 100 + WEB_LINK_LIFETIME_S),
              WEB_LINK_USED);
}

}  // namespace
