// The attach protocol's reader and decoders on arbitrary bytes, as a door
// and a console take them from each other: never a crash, never a cell or
// a field written out of bounds, and a screen that decodes can be encoded
// again to the same cells.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sysop/attach_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AttachReader r;
    int screens = 0;
    AttachScreen screen;
    attach_screen_blank(&screen);
    // The first byte cuts the input into reads of that many bytes.
    size_t piece = size > 0 ? data[0] % 64 + 1 : 1;
    for (size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
        attach_reader_feed(&r, data + at, at + piece <= size ? piece : size - at);
        AttachMessage m;
        int got;
        while ((got = attach_reader_next(&r, &m)) == 1) {
            AttachHello h;
            AttachFacts f;
            uint16_t a, b;
            uint8_t c;
            switch (m.type) {
                case ATTACH_HELLO:
                    attach_get_hello(m, &h);
                    break;
                case ATTACH_FACTS:
                    if (attach_get_facts(m, &f) &&
                        (strlen(f.caller) >= ATTACH_TEXT || strlen(f.reason) >= ATTACH_TEXT))
                        abort();
                    break;
                case ATTACH_SCREEN:
                    if (attach_get_screen(m, &screen)) {
                        if (screen.cursor_row0 >= PC_ROWS || screen.cursor_col0 >= PC_COLS) abort();
                        screens++;
                    }
                    break;
                case ATTACH_RESIZE:
                    attach_get_resize(m, &a, &b);
                    break;
                case ATTACH_SOUND:
                case ATTACH_KEY:
                    attach_get_u16(m, &a);
                    break;
                default:
                    attach_get_u8(m, &c);
                    break;
            }
        }
        if (got < 0) break;  // the connection would end here
    }
    // The screen the stream left, encoded again in full, decodes to itself.
    if (screens > 0) {
        std::string again;
        attach_put_screen(&again, nullptr, screen);
        AttachReader r2;
        attach_reader_feed(&r2, reinterpret_cast<const uint8_t*>(again.data()), again.size());
        AttachMessage m2;
        AttachScreen copy;
        attach_screen_blank(&copy);
        if (attach_reader_next(&r2, &m2) != 1 || !attach_get_screen(m2, &copy) ||
            memcmp(copy.cells, screen.cells, sizeof copy.cells) != 0)
            abort();
    }
    return 0;
}
