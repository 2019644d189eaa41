// The terminal key decoder on arbitrary input, read in arbitrary pieces at
// arbitrary times: it must never crash, never give key 0, stay within its
// buffers, and be back at rest once its timeout has passed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/base/key_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    int64_t now = 0;
    size_t i = 0;
    while (i < size) {
        // One control byte per read: its low nibble is the read's length,
        // its high nibble how many milliseconds passed before it.
        uint8_t control = data[i++];
        now += int64_t(control >> 4) * 10000;
        size_t n = control & 15;
        if (n > size - i) n = size - i;
        key_decoder_feed(&d, data + i, n, now, &keys);
        i += n;
        if (d.nparams > sizeof d.params) abort();
        int64_t deadline = key_decoder_deadline(d);
        if (deadline >= 0 && deadline > now + KEY_ESC_TIMEOUT_US) abort();
    }
    key_decoder_timeout(&d, now + KEY_ESC_TIMEOUT_US, &keys);
    if (key_decoder_deadline(d) != -1) abort();
    for (uint16_t k : keys)
        if (k == 0) abort();
    return 0;
}
