// Turns the bytes a terminal sends for keys into BIOS keys (scan << 8 |
// ascii): printable ASCII with its US-keyboard scan code, the control keys,
// the cursor and editing keys and F1-F12 in the forms xterm-like terminals
// and the Linux console send, with Shift, Ctrl and Alt as a PC keyboard
// gives them (Shift+F6 is 5900h, never F6), Alt with a key (ESC before it,
// or the byte with its top bit set), and UTF-8 characters that code page
// 437 has.
//
// A lone ESC is the Esc key only once nothing has followed it for a short
// while; the owner calls key_decoder_timeout() when key_decoder_deadline()
// has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t KEY_ESC_TIMEOUT_US = 50000;

struct KeyDecoder {
    enum State : uint8_t { GROUND, ESC, CSI, SS3, LINUX_FN, UTF8 };
    State state = GROUND;
    bool bad = false;    // the sequence being read is too long or malformed
    uint8_t params[16];  // parameter and intermediate bytes of CSI or SS3
    uint8_t nparams = 0;
    bool alt_prefix = false;  // ESC ESC: Alt with the sequence that follows
    uint8_t lead = 0;         // UTF-8: the first byte
    uint8_t need = 0;         // UTF-8: continuation bytes still to come
    uint32_t code_point = 0;
    int64_t last_byte_us = 0;
};

// Takes bytes that arrived at now_us; appends the keys they complete.
void key_decoder_feed(KeyDecoder* d, const uint8_t* data, size_t size, int64_t now_us,
                      std::vector<uint16_t>* keys);
// When an unfinished sequence must be taken as complete, or -1.
int64_t key_decoder_deadline(const KeyDecoder& d);
// Finishes what was pending if its deadline has passed at now_us.
void key_decoder_timeout(KeyDecoder* d, int64_t now_us, std::vector<uint16_t>* keys);
// Forgets what was pending (the terminal was given away).
void key_decoder_reset(KeyDecoder* d);
