// The key decoder: what a terminal sends, and the BIOS keys that come out.
#include "platform/base/key_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the bytes at once, then lets the lone-ESC timeout pass.
std::vector<uint16_t> decode(const std::string& bytes) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    key_decoder_feed(&d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, &keys);
    key_decoder_timeout(&d, 1000 + KEY_ESC_TIMEOUT_US, &keys);
    EXPECT_EQ(key_decoder_deadline(d), -1);
    return keys;
}

std::string hex(const std::vector<uint16_t>& keys) {
    std::string s;
    char buf[8];
    for (uint16_t k : keys) {
        snprintf(buf, sizeof buf, "%04X ", k);
        s += buf;
    }
    return s;
}

}  // namespace

TEST(KeyDecode, SequencesToKeys) {
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        // Printable ASCII with US scan codes, Enter, Backspace, Tab, Esc.
        {"aZ1 ~", {0x1E61, 0x2C5A, 0x0231, 0x3920, 0x297E}},
        {"\r", {0x1C0D}},
        {"\n", {0x1C0D}},
        {"\x7f", {0x0E08}},
        {"\b", {0x0E08}},
        {"\t", {0x0F09}},
        {"\x1b[Z", {0x0F00}},
        {"\x1b", {0x011B}},
        // Ctrl+letters keep the letter's scan code; Ctrl+C is a key.
        {"\x01\x03\x1a", {0x1E01, 0x2E03, 0x2C1A}},
        // Function keys: xterm (SS3 and CSI), vt220/rxvt, the Linux console.
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
        {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        {"\x1b[23~\x1b[24~", {0x8500, 0x8600}},
        {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
        // Cursor and editing keys in both forms.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
        {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        // Keypad in application mode.
        {"\x1bOM\x1bOp\x1bOy\x1bOk", {0x1C0D, 0x0B30, 0x0A39, 0x0D2B}},
        // Alt: ESC before the key, or the top bit set; letter case is the
        // same key.
        {"\x1b"
         "d\x1b"
         "D\xe4",
         {0x2000, 0x2000, 0x2000}},
        {"\x1b"
         "1\x1b=",
         {0x7800, 0x8300}},
        // ESC and then a control key: both keys.
        {"\x1b\r", {0x011B, 0x1C0D}},
        // ESC [ and ESC O alone are Alt+[ and Alt+O.
        {"\x1b[", {0x1A00}},
        {"\x1bO", {0x1800}},
        // UTF-8 of characters code page 437 has; others are dropped.
        {"\xc3\xa9\xe2\x96\x91\xc2\xa0", {0x0082, 0x00B0, 0x00FF}},
        {"\xe2\x82\xac"
         "a",
         {0x1E61}},
        // Control pictures are not typed as control keys.
        {"\xe2\x98\xba", {}},
        // Overlong and surrogate forms are no characters.
        {"\xe0\x80\xaf\xed\xa0\x80", {}},
        // A lead byte cut short was a meta key; what follows still counts.
        {"\xe4"
         "a",
         {0x2000, 0x1E61}},
        // Sequences that are no keys: reports, private forms, unknown finals.
        {"\x1b[?1;2c\x1b[200~\x1b[99~\x1b[<0;1;1M"
         "a",
         {0x1E61}},
        // An overlong parameter list is dropped as a whole.
        {"\x1b[111111111111111111111111111111~b", {0x3062}},
        // A control byte inside a sequence ends it and counts as itself.
        {"\x1b[1\r", {0x1C0D}},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        EXPECT_EQ(hex(decode(bytes)), hex(c.keys)) << "bytes: " << testing::PrintToString(bytes);
    }
}

// Shift, Ctrl and Alt make other keys, as on a PC: only the plain F6, F7,
// F9 and F10 are the sysop's, whatever form the terminal sends.
TEST(KeyDecode, ModifiersMakeTheKeysAPcGives) {
    struct Case {
        const char* what;
        const char* bytes;
        uint16_t key;
    };
    const Case cases[] = {
        // xterm: CSI n;m ~ with m = 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
        {"Shift+F6", "\x1b[17;2~", 0x5900},
        {"Ctrl+F6", "\x1b[17;5~", 0x6300},
        {"Alt+F6", "\x1b[17;3~", 0x6D00},
        {"Shift+F7", "\x1b[18;2~", 0x5A00},
        {"Ctrl+F7", "\x1b[18;5~", 0x6400},
        {"Alt+F7", "\x1b[18;3~", 0x6E00},
        {"Shift+F9", "\x1b[20;2~", 0x5C00},
        {"Ctrl+F9", "\x1b[20;5~", 0x6600},
        {"Alt+F9", "\x1b[20;3~", 0x7000},
        {"Shift+F10", "\x1b[21;2~", 0x5D00},
        {"Ctrl+F10", "\x1b[21;5~", 0x6700},
        {"Alt+F10", "\x1b[21;3~", 0x7100},
        {"Ctrl+Alt+F7: Alt counts first", "\x1b[18;7~", 0x6E00},
        {"Ctrl+Shift+F9: Ctrl before Shift", "\x1b[20;6~", 0x6600},
        {"Meta+F7 is Alt+F7", "\x1b[18;9~", 0x6E00},
        {"Shift+F1, CSI form", "\x1b[1;2P", 0x5400},
        {"Ctrl+F4, SS3 form with the modifier", "\x1bO5S", 0x6100},
        {"Shift+F11", "\x1b[23;2~", 0x8700},
        {"Ctrl+F12", "\x1b[24;5~", 0x8A00},
        {"Alt+F11", "\x1b[23;3~", 0x8B00},
        // PuTTY and rxvt: Alt is ESC before the key's sequence.
        {"Alt+F7, ESC first", "\x1b\x1b[18~", 0x6E00},
        {"Alt+F10, ESC first", "\x1b\x1b[21~", 0x7100},
        {"Alt+F1, ESC before SS3", "\x1b\x1bOP", 0x6800},
        {"Alt+F6, ESC before the Linux form", "\x1b\x1b[[A", 0x6800},
        {"Alt+Up, ESC first", "\x1b\x1b[A", 0x9800},
        // rxvt: ^ is Ctrl, @ Ctrl+Shift.
        {"Ctrl+F6, rxvt", "\x1b[17^", 0x6300},
        {"Ctrl+Shift+F10, rxvt", "\x1b[21@", 0x6700},
        // The Linux console sends Shift+F3 to F10 as F13 to F20.
        {"Shift+F3, Linux console", "\x1b[25~", 0x5600},
        {"Shift+F6, Linux console", "\x1b[29~", 0x5900},
        {"Shift+F7, Linux console", "\x1b[31~", 0x5A00},
        {"Shift+F10, Linux console", "\x1b[34~", 0x5D00},
        // Cursor and editing keys: Ctrl and Alt have codes, Shift is the key.
        {"Ctrl+Up", "\x1b[1;5A", 0x8D00},
        {"Alt+Left", "\x1b[1;3D", 0x9B00},
        {"Shift+Up", "\x1b[1;2A", 0x4800},
        {"Ctrl+Home", "\x1b[1;5H", 0x7700},
        {"Shift+Home is Home", "\x1b[1;2H", 0x4700},
        {"Ctrl+PgUp", "\x1b[5;5~", 0x8400},
        {"Alt+Del", "\x1b[3;3~", 0xA300},
        {"Ctrl+F3 of ~ form", "\x1b[13;5~", 0x6000},
        // Keys that type a character keep it.
        {"Ctrl with the keypad's plus", "\x1bO5k", 0x0D2B},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> want = {c.key};
        EXPECT_EQ(hex(decode(c.bytes)), hex(want)) << c.what;
    }
}

// ESC ESC is Esc twice unless a sequence follows.
TEST(KeyDecode, EscTwiceBeforeAnythingButASequenceIsTwoEscs) {
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {"\x1b\x1b", {0x011B, 0x011B}},
        {"\x1b\x1b\x1b", {0x011B, 0x011B, 0x011B}},
        {"\x1b\x1b"
         "a",
         {0x011B, 0x1E00}},
        {"\x1b\x1b\r", {0x011B, 0x011B, 0x1C0D}},
        {"\x1b\x1b[", {0x011B, 0x1A00}},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        EXPECT_EQ(hex(decode(bytes)), hex(c.keys)) << "bytes: " << testing::PrintToString(bytes);
    }
}

TEST(KeyDecode, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    const uint8_t esc = 0x1b;
    key_decoder_feed(&d, &esc, 1, 5000, &keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(key_decoder_deadline(d), 5000 + KEY_ESC_TIMEOUT_US);
    key_decoder_timeout(&d, 5000 + KEY_ESC_TIMEOUT_US - 1, &keys);
    EXPECT_TRUE(keys.empty());
    // A sequence split across two reads inside the timeout is one key.
    const uint8_t rest[] = {'[', 'A'};
    key_decoder_feed(&d, rest, 2, 20000, &keys);
    EXPECT_EQ(hex(keys), "4800 ");
    // ESC, then a letter only after the timeout: Esc and the letter.
    keys.clear();
    key_decoder_feed(&d, &esc, 1, 100000, &keys);
    const uint8_t a = 'a';
    key_decoder_feed(&d, &a, 1, 100000 + KEY_ESC_TIMEOUT_US, &keys);
    EXPECT_EQ(hex(keys), "011B 1E61 ");
    EXPECT_EQ(key_decoder_deadline(d), -1);
}
