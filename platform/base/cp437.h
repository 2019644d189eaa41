// Code page 437, the character set of the PC's text screen, and its Unicode
// forms for drawing on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string>

// The glyph a PC shows for a code, as UTF-8 (1-3 bytes). The control codes
// show their pictures (01h is a smiling face); 00h and FFh show as blanks.
struct Cp437Glyph {
    char bytes[4];
    uint8_t length;
};
const Cp437Glyph& cp437_glyph(uint8_t code);
// Text of the PC's bytes in UTF-8: below 128 as they are, above as their glyphs.
std::string cp437_to_utf8(const std::string& text);
// The Unicode code point of that glyph.
uint32_t cp437_unicode(uint8_t code);
// The code of a character typed on the terminal: ASCII is itself, the
// characters of codes 80h-FFh map back to their codes; -1 when the code page
// has no such character. The control-code pictures are not mapped back, so
// a typed character never becomes a control key.
int cp437_from_unicode(uint32_t code_point);
