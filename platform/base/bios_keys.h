// BIOS key values (scan code << 8 | ASCII code) of a US keyboard, shared by
// the terminal's key decoder and the simulated host's scripted typing.
#pragma once

#include <cstdint>

// Scan code of the key that types the ASCII character (shifted or not, and
// Ctrl+letter codes 1-26 for their letter); 0 when no key types it.
uint8_t bios_scan_of_ascii(unsigned char c);
// The key value a PC gives for the ASCII character.
uint16_t bios_ascii_key(unsigned char c);
// Alt with the key that types the character: scan code of that key and
// ASCII 0 (Alt+1 to Alt+= have codes of their own); 0 when there is none.
uint16_t bios_alt_key(unsigned char c);
// F1 to F12 (n = 1-12).
uint16_t bios_function_key(int n);

constexpr uint16_t BIOS_KEY_ENTER = 0x1C0D;
constexpr uint16_t BIOS_KEY_BACKSPACE = 0x0E08;
constexpr uint16_t BIOS_KEY_TAB = 0x0F09;
constexpr uint16_t BIOS_KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t BIOS_KEY_ESC = 0x011B;
constexpr uint16_t BIOS_KEY_HOME = 0x4700;
constexpr uint16_t BIOS_KEY_UP = 0x4800;
constexpr uint16_t BIOS_KEY_PGUP = 0x4900;
constexpr uint16_t BIOS_KEY_LEFT = 0x4B00;
constexpr uint16_t BIOS_KEY_RIGHT = 0x4D00;
constexpr uint16_t BIOS_KEY_END = 0x4F00;
constexpr uint16_t BIOS_KEY_DOWN = 0x5000;
constexpr uint16_t BIOS_KEY_PGDN = 0x5100;
constexpr uint16_t BIOS_KEY_INS = 0x5200;
constexpr uint16_t BIOS_KEY_DEL = 0x5300;
