// Bytes written out for a test's message: printable ASCII as it is, every
// other byte as \xNN, so that a control sequence or a UTF-8 form shows.
#pragma once

#include <cstdio>
#include <string>

inline std::string test_escaped(const std::string& s) {
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
