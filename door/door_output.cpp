// Everything the caller is shown: to the local emulator always, to the
// serial port unless the session is local. Colour and cursor moves are ANSI
// sequences, sent only to terminals that take them.
#include "door/door_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_status.h"
#include "platform/pc.h"

namespace {

constexpr size_t kFormatBuffer = 1024;
constexpr int kColorSequence = 15;  // 14 characters and the NUL

}  // namespace

// The caller's line gets every character before the sysop's screen: the
// echo of a key never waits for the local one.
void door_put_char(int c) {
    c &= 0xFF;
    // A UTF-8 caller's line takes NUL as the start of a glyph; a NUL shows
    // nothing on a terminal, so none is sent.
    if (door_remote() && !(c == 0 && door_caller_unicode())) {
        com_send(c);
        // The caller's terminal gets LF CR; the local emulator returns by itself.
        if (c == 10) com_send(13);
    }
    ansi_local_put(c);
}

bool door_caller_unicode() {
    return door_remote() && pc_com_unicode(DoorSession.com_port);
}

void door_put_glyph(int c) {
    c &= 0xFF;
    if ((c >= 32 && c != 127) || !door_caller_unicode()) {
        door_put_char(c);
        return;
    }
    const uint8_t glyph[2] = {0, uint8_t(c)};
    com_send_block(glyph, 2);
    ansi_local_put(c);
}

namespace {

// A slice of text whose wire form fills wire with at most kWireSlice
// bytes; returns the text's length, *sent the wire's.
constexpr size_t kWireSlice = DOOR_WIRE_SLICE;
size_t wire_slice(const char* text, size_t length, uint8_t* wire, size_t* sent) {
    size_t n = 0, w = 0;
    while (n < length && w < kWireSlice) {
        const char* p = text + n;
        size_t room = std::min(length - n, kWireSlice - w);
        const char* lf = static_cast<const char*>(memchr(p, 10, room));
        size_t run = lf ? size_t(lf - p) + 1 : room;
        bool cr = lf != nullptr;
        // No room for the CR after this LF: the LF begins the next slice.
        if (cr && w + run + 1 > kWireSlice) {
            run = size_t(lf - p);
            cr = false;
        }
        memcpy(wire + w, p, run);
        w += run;
        n += run;
        if (!cr) {
            if (lf) break;
            continue;
        }
        wire[w++] = 13;
    }
    *sent = w;
    return n;
}

}  // namespace

void door_write(const char* text, size_t length) {
    // A slice at a time, so that both screens keep step, the caller's
    // first. A remote caller's slice is cut where its wire form fills whole
    // loads of the FIFO.
    uint8_t wire[kWireSlice];
    bool remote = door_remote();
    // NUL is a UTF-8 caller's glyph escape: such text goes byte by byte.
    if (remote && memchr(text, 0, length) && door_caller_unicode()) {
        for (size_t i = 0; i < length; ++i) door_put_char(text[i]);
        return;
    }
    while (length > 0) {
        size_t n = std::min(length, kWireSlice), w = 0;
        if (remote) {
            n = wire_slice(text, length, wire, &w);
            com_send_block(wire, w);
        }
        ansi_local_write(text, n);
        text += n;
        length -= n;
    }
}

void door_puts(const char* s) {
    door_write(s, strlen(s));
}

int door_printf(const char* format, ...) {
    char* buffer = static_cast<char*>(std::malloc(kFormatBuffer));
    if (!buffer) return 0;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, kFormatBuffer, format, ap);
    va_end(ap);
    // A longer text is cut to what the buffer holds, and the count says
    // what was shown.
    if (n > int(kFormatBuffer) - 1) n = int(kFormatBuffer) - 1;
    door_write(buffer, size_t(n));
    std::free(buffer);
    return n;
}

char* ansi_color_sequence(int attribute, char* buffer) {
    char* p = buffer;
    *p++ = 27;
    *p++ = '[';
    *p++ = '0';
    if (attribute & 0x80) {
        *p++ = ';';
        *p++ = '5';
    }
    if (attribute & 0x08) {
        *p++ = ';';
        *p++ = '1';
    }
    *p++ = ';';
    *p++ = '3';
    *p++ = char('0' + PC_ANSI_COLOUR[attribute & 0x07]);
    *p++ = ';';
    *p++ = '4';
    *p++ = char('0' + PC_ANSI_COLOUR[(attribute >> 4) & 0x07]);
    *p++ = 'm';
    *p = '\0';
    return buffer;
}

void door_set_color(int fg, int bg) {
    if (!DoorSession.ansi) return;
    int attribute = (fg + 16 * bg) & 0xFF;
    char sequence[kColorSequence];
    size_t n = strlen(ansi_color_sequence(attribute, sequence));
    if (door_remote()) com_send_block(reinterpret_cast<const uint8_t*>(sequence), n);
    ansi_local_write(sequence, n);
}

void door_clear_screen() {
    // Today's terminals leave the cursor where it was on a clear; ANSI.SYS
    // homed it. The home says so for both.
    if (DoorSession.ansi)
        door_puts(DOOR_ANSI_CLEAR);
    else
        door_put_char(12);
    door_status_line();
}

void door_goto_xy(int x, int y) {
    if (DoorSession.ansi) door_printf("\x1b[%d;%dH", y, x);
}

void door_bell() {
    if (door_remote()) com_send(7);
}
