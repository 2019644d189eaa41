// Bytes a line has read and not yet handed to the UART: a string and the
// place in it up to which they were taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Up to size bytes from *pos on; the string is emptied once all are taken.
inline size_t line_take(std::string* pending, size_t* pos, uint8_t* buffer, size_t size) {
    size_t n = pending->size() - *pos;
    if (n > size) n = size;
    memcpy(buffer, pending->data() + *pos, n);
    *pos += n;
    if (*pos == pending->size()) {
        pending->clear();
        *pos = 0;
    }
    return n;
}
