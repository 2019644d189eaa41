// The three kinds of screen the output benchmarks feed the door and its
// yardsticks, the same bytes for all of them:
//   text  prose in 79-character lines, LF line ends (a text file shown);
//   art   ANSI art: 79 columns of block and shade glyphs in runs of one
//         to eight, each run after a colour sequence, CR LF line ends;
//   cup   one cursor position (CUP) before every glyph, all over the
//         window of 23 rows by 80 columns (a screen drawn cell by cell).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench_streams {

inline const char* const kNames[] = {"text", "art", "cup"};

// A small generator of its own, so every build makes the same bytes.
struct Lcg {
    uint32_t state = 12345;
    uint32_t next(uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    }
};

inline void append_text(std::string* s) {
    static const char line[] =
        "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.\n";
    s->append(line, sizeof line - 1);
}

inline void append_art(std::string* s, Lcg* r) {
    static const uint8_t glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE, ' '};
    for (int col = 0; col < 79;) {
        char sgr[24];
        int fg = 30 + int(r->next(8)), bg = 40 + int(r->next(8));
        switch (r->next(4)) {
            case 0:
                snprintf(sgr, sizeof sgr, "\x1b[0;1;%d;%dm", fg, bg);
                break;
            case 1:
                snprintf(sgr, sizeof sgr, "\x1b[%dm", fg);
                break;
            case 2:
                snprintf(sgr, sizeof sgr, "\x1b[%d;%dm", fg, bg);
                break;
            default:
                snprintf(sgr, sizeof sgr, "\x1b[0;%dm", fg);
                break;
        }
        s->append(sgr);
        int run = 1 + int(r->next(8));
        if (run > 79 - col) run = 79 - col;
        s->append(size_t(run), char(glyphs[r->next(sizeof glyphs)]));
        col += run;
    }
    s->append("\x1b[0m\r\n");
}

inline void append_cup(std::string* s, Lcg* r) {
    char cup[24];
    snprintf(cup, sizeof cup, "\x1b[%u;%uH%c", 1 + r->next(23), 1 + r->next(80),
             char('A' + r->next(26)));
    s->append(cup);
}

// size bytes of the named stream (cut there), or an empty string for a
// name that is none of them.
inline std::string make(const char* name, size_t size) {
    std::string s;
    s.reserve(size + 1024);
    Lcg r;
    if (!strcmp(name, "text"))
        while (s.size() < size) append_text(&s);
    else if (!strcmp(name, "art"))
        while (s.size() < size) append_art(&s, &r);
    else if (!strcmp(name, "cup"))
        while (s.size() < size) append_cup(&s, &r);
    else
        return s;
    s.resize(size);
    return s;
}

}  // namespace bench_streams
