// Code page 437: the glyphs a PC shows and the way back from typed text.
#include "platform/base/cp437.h"

#include <gtest/gtest.h>

namespace {

uint32_t decode_utf8(const Cp437Glyph& g) {
    const auto* b = reinterpret_cast<const unsigned char*>(g.bytes);
    if (g.length == 1) return b[0];
    if (g.length == 2) return uint32_t(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    return uint32_t(b[0] & 0x0F) << 12 | uint32_t(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
}

}  // namespace

TEST(Cp437, EveryCodeIsAGlyphAndTheHighHalfMapsBack) {
    for (int c = 0; c < 256; ++c) {
        const Cp437Glyph& g = cp437_glyph(uint8_t(c));
        ASSERT_GE(g.length, 1);
        EXPECT_EQ(decode_utf8(g), cp437_unicode(uint8_t(c))) << c;
        // Nothing drawn is a control character of the terminal.
        EXPECT_GE(cp437_unicode(uint8_t(c)), 0x20u) << c;
        EXPECT_NE(cp437_unicode(uint8_t(c)), 0x7Fu) << c;
        if (c >= 0x80) {
            uint32_t typed = c == 0xFF ? 0xA0 : cp437_unicode(uint8_t(c));
            EXPECT_EQ(cp437_from_unicode(typed), c) << c;
        }
    }
    EXPECT_STREQ(cp437_glyph(0x01).bytes, "\xe2\x98\xba");  // smiling face
    EXPECT_STREQ(cp437_glyph(0x1F).bytes, "\xe2\x96\xbc");  // down triangle
    EXPECT_STREQ(cp437_glyph(0x7F).bytes, "\xe2\x8c\x82");  // house
    EXPECT_STREQ(cp437_glyph(0xC9).bytes, "\xe2\x95\x94");  // double top-left corner
    EXPECT_STREQ(cp437_glyph(0x00).bytes, " ");
    EXPECT_STREQ(cp437_glyph(0xFF).bytes, " ");
    EXPECT_EQ(cp437_from_unicode(0x263A), -1);
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // euro sign
}
