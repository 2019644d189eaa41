// Text file display: the file goes out byte for byte (ANSI art shows in
// colour on both screens), paused every 22 line feeds.
#include "door/door_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "platform/pc.h"

namespace {

constexpr int kPageLines = 22;
// A file is shown to its end. Only what has no length of its own (a device,
// a FIFO) could go on for ever: that stops here, longer than any screen.
constexpr long kEndlessBytes = 1L << 20;
// The stoppable form looks at the carrier at every line feed and at least
// this often.
constexpr long kWatchBytes = 4096;

long display_bound(PcFile* f) {
    return std::max(pc_filelength(f), kEndlessBytes);
}

// Prompt answers compare the key's low byte, upper-cased.
int prompt_key() {
    return toupper(door_get_key() & 0xFF);
}

// The prompt after each page; true when the caller chose to stop.
bool more_prompt(bool stoppable, bool* nonstop) {
    door_puts(stoppable ? "<S>top, <N>onstop or <ENTER> for more? "
                        : "<N>onstop or <ENTER> for more? ");
    bool stop = false;
    for (;;) {
        int key = prompt_key();
        if (key == 13) break;
        if (key == 'N') {
            *nonstop = true;
            break;
        }
        if (stoppable && key == 'S') {
            stop = true;
            break;
        }
    }
    // Blanks exactly the prompt's width.
    door_puts(stoppable ? "\r                                       \r"
                        : "\r                               \r");
    return stop;
}

// ANSI art clears with ESC [ 2 J and expects the cursor home, as ANSI.SYS
// put it; today's terminals leave it where it was. For an ANSI caller a
// home follows each clear in the file, wherever reads split it.
constexpr char kClear[] = "\x1b[2J";
constexpr size_t kClearSize = sizeof kClear - 1;
size_t g_clear_matched = 0;

// True when c completes a clear.
bool ends_clear(char c) {
    if (c == kClear[g_clear_matched])
        ++g_clear_matched;
    else
        g_clear_matched = c == kClear[0] ? 1 : 0;
    if (g_clear_matched < kClearSize) return false;
    g_clear_matched = 0;
    return true;
}

void put_homing(int c) {
    door_put_char(c);
    if (ends_clear(char(c)) && DoorSession.ansi) door_puts("\x1b[H");
}

// Shows text as door_write does, each clear followed by the home.
void write_homing(const char* text, size_t length) {
    if (!DoorSession.ansi) {
        door_write(text, length);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        // Between clears only an ESC can start one.
        if (g_clear_matched == 0) {
            const void* esc = memchr(text + i, kClear[0], length - i);
            if (!esc) break;
            i = size_t(static_cast<const char*>(esc) - text);
        }
        if (!ends_clear(text[i])) continue;
        door_write(text + start, i + 1 - start);
        door_puts("\x1b[H");
        start = i + 1;
    }
    door_write(text + start, length - start);
}

// Without the stop key nothing is looked at between line feeds: the file
// goes out in blocks, each up to a line feed, paged as byte by byte. A
// caller who hangs up ends the door after the block being sent; an end
// asked for by a signal is seen at every read.
void show_in_blocks(PcFile* f) {
    char buffer[32768];
    int lines = 0;
    bool nonstop = false;
    const long bound = display_bound(f);
    for (long shown = 0; shown < bound;) {
        size_t n = pc_fread(buffer, 1, std::min(sizeof buffer, size_t(bound - shown)), f);
        if (n == 0) return;
        shown += long(n);
        for (size_t at = 0; at < n;) {
            const char* lf =
                nonstop ? nullptr : static_cast<const char*>(memchr(buffer + at, '\n', n - at));
            size_t end = lf ? size_t(lf - buffer) + 1 : n;
            write_homing(buffer + at, end - at);
            door_watch_carrier();
            at = end;
            if (lf && ++lines == kPageLines) {
                lines = 0;
                if (more_prompt(false, &nonstop)) return;
            }
        }
    }
}

void show(const char* name, bool stoppable) {
    PcFile* f = pc_fopen(name, "rt");
    if (!f) return;
    g_clear_matched = 0;
    if (!stoppable) {
        show_in_blocks(f);
        pc_fclose(f);
        return;
    }
    int lines = 0;
    bool nonstop = false;
    // Any failed read ends the display: a read error is not the end of the
    // file, and waiting for one that never comes would hang the door.
    long shown = 0;
    const long bound = display_bound(f);
    for (int c = pc_fgetc(f); c != EOF && shown < bound; c = pc_fgetc(f), ++shown) {
        put_homing(c);
        if (c == '\n' || shown % kWatchBytes == 0) door_watch_carrier();
        if (stoppable && door_key_pressed()) {
            if (door_get_key() == ' ') {
                door_put_char('\n');
                door_set_color(7, 0);
                break;
            }
        }
        if (c == '\n' && !nonstop && ++lines == kPageLines) {
            lines = 0;
            if (more_prompt(stoppable, &nonstop)) break;
        }
    }
    pc_fclose(f);
}

}  // namespace

void door_show_file(const char* name) {
    show(name, false);
}

void door_show_file_stoppable(const char* name) {
    show(name, true);
}
