// Text file display: the file goes out byte for byte (ANSI art shows in
// colour on both screens), paused every 22 line feeds.
#include "door/door_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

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
            door_write(buffer + at, end - at);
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
        door_put_char(c);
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
