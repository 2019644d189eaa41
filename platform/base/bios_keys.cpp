#include "platform/base/bios_keys.h"

#include <cstring>
#include <initializer_list>

namespace {

// The rows of printable keys, unshifted and shifted, with the scan code of
// each row's first key.
const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
const char* const kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
const uint8_t kRowStart[] = {0x02, 0x10, 0x1E, 0x2B};

}  // namespace

uint8_t bios_scan_of_ascii(unsigned char c) {
    if (c >= 1 && c <= 26 && c != '\b' && c != '\t' && c != '\r') c = uint8_t('a' + c - 1);
    for (int r = 0; r < 4 && c; ++r) {
        const char* a = strchr(kRows[r], c);
        if (a) return uint8_t(kRowStart[r] + (a - kRows[r]));
        const char* b = strchr(kShifted[r], c);
        if (b) return uint8_t(kRowStart[r] + (b - kShifted[r]));
    }
    switch (c) {
        case ' ':
            return 0x39;
        case '\r':
            return 0x1C;
        case '\b':
            return 0x0E;
        case '\t':
            return 0x0F;
        case 27:
            return 0x01;
        case 0:
            return 0x03;  // Ctrl+@ (Ctrl+2)
        case 0x1C:
            return 0x2B;  // Ctrl+backslash
        case 0x1D:
            return 0x1B;  // Ctrl+]
        case 0x1E:
            return 0x07;  // Ctrl+^ (Ctrl+6)
        case 0x1F:
            return 0x0C;  // Ctrl+_ (Ctrl+-)
        case 0x7F:
            return 0x0E;  // Ctrl+Backspace
        default:
            return 0;
    }
}

uint16_t bios_ascii_key(unsigned char c) {
    return uint16_t(bios_scan_of_ascii(c) << 8 | c);
}

uint16_t bios_alt_key(unsigned char c) {
    // The top row under Alt reports codes 78h-83h rather than its scan codes.
    for (const char* row : {kRows[0], kShifted[0]}) {
        const char* top = strchr(row, c);
        if (top && c) return uint16_t((0x78 + (top - row)) << 8);
    }
    if (c < 0x21 || c > 0x7E) return 0;
    return uint16_t(bios_scan_of_ascii(c) << 8);
}

uint16_t bios_function_key(int n) {
    if (n >= 1 && n <= 10) return uint16_t((0x3A + n) << 8);
    if (n == 11) return 0x8500;
    if (n == 12) return 0x8600;
    return 0;
}
