// The terminal renderer: bytes written to the sysop's terminal and time
// taken per frame. Next to the bytes, "least" is the glyph bytes of the
// cells that change: no renderer can write fewer; "attach" is the bytes an
// attached console (yarrow-console) is sent for the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/base/cp437.h"
#include "platform/base/term_render.h"
#include "platform/sysop/attach_proto.h"

namespace {

void put(TermFrame* f, int row, int col, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size() && col + int(i) < PC_COLS; ++i) {
        f->cells[(row * PC_COLS + col + int(i)) * 2] = uint8_t(text[i]);
        f->cells[(row * PC_COLS + col + int(i)) * 2 + 1] = attr;
    }
}

TermFrame blank_frame() {
    TermFrame f;
    for (int i = 0; i < TERM_CELLS; ++i) {
        f.cells[2 * i] = ' ';
        f.cells[2 * i + 1] = 0x07;
    }
    return f;
}

// A screen of prose in one colour, with ragged line ends and a status bar,
// as a text file display shows it.
TermFrame text_screen(unsigned seed) {
    std::mt19937 rng(seed);
    TermFrame f = blank_frame();
    for (int r = 0; r < 23; ++r) {
        int len = 40 + int(rng() % 40);
        std::string line;
        while (int(line.size()) < len) {
            int word = 2 + int(rng() % 8);
            for (int i = 0; i < word; ++i) line += char('a' + rng() % 26);
            line += ' ';
        }
        line.resize(size_t(len));
        put(&f, r, 0, line, 0x07);
    }
    put(&f, 23, 0, std::string(80, ' '), 0x70);
    put(&f, 24, 0, std::string(80, ' '), 0x70);
    put(&f, 23, 1, "Sysop Test", 0x70);
    put(&f, 24, 32, "[HOME] For Help", 0x70);
    return f;
}

// Every cell a different glyph in runs of colours, box drawing and blocks:
// the worst case of an ANSI picture.
TermFrame art_screen(unsigned seed) {
    std::mt19937 rng(seed);
    TermFrame f;
    uint8_t attr = 0x07;
    for (int i = 0; i < TERM_CELLS; ++i) {
        if (rng() % 6 == 0) attr = uint8_t(rng() % 128);
        f.cells[2 * i] = uint8_t(0xB0 + rng() % 48);
        f.cells[2 * i + 1] = attr;
    }
    return f;
}

size_t glyph_bytes_of_changes(const TermFrame& a, const TermFrame& b) {
    size_t n = 0;
    for (int i = 0; i < TERM_CELLS; ++i)
        if (term_cell_look(a.cells[2 * i], a.cells[2 * i + 1]) !=
            term_cell_look(b.cells[2 * i], b.cells[2 * i + 1]))
            n += cp437_glyph(b.cells[2 * i]).length;
    return n;
}

AttachScreen attach_screen(const TermFrame& f) {
    AttachScreen s;
    memcpy(s.cells, f.cells, sizeof s.cells);
    s.cursor_row0 = uint8_t(f.cursor_row0);
    s.cursor_col0 = uint8_t(f.cursor_col0);
    s.cursor_visible = f.cursor_visible;
    return s;
}

// The attach protocol's message from a (null: a full screen) to b.
double attach_bytes(const TermFrame* a, const TermFrame& b) {
    std::string out;
    AttachScreen from = a ? attach_screen(*a) : AttachScreen{};
    attach_put_screen(&out, a ? &from : nullptr, attach_screen(b));
    return double(out.size());
}

// Renders a, b, a, b, ... after a first full redraw; reports per frame.
// rows_changed: each frame is compared only in the rows that changed, as
// the terminal console asks (the rows found by term_changed_rows, timed).
void alternate(benchmark::State& state, const TermFrame& a, const TermFrame& b,
               bool rows_changed = false) {
    TermScreen s;
    term_screen_init(&s, 25, 80, true);
    std::string out;
    term_render(&s, a, &out);
    size_t bytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        out.clear();
        const TermFrame& next = (frames & 1) ? a : b;
        const TermFrame& shown = (frames & 1) ? b : a;
        term_render(&s, next, &out,
                    rows_changed ? term_changed_rows(shown.cells, next.cells) : TERM_ALL_ROWS);
        bytes += out.size();
        ++frames;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes) / double(frames);
    state.counters["least"] = double(glyph_bytes_of_changes(a, b));
    state.counters["attach"] = (attach_bytes(&a, b) + attach_bytes(&b, a)) / 2;
}

void BM_FullScreenChange_Text(benchmark::State& state) {
    alternate(state, text_screen(1), text_screen(2));
}

void BM_FullScreenChange_Art(benchmark::State& state) {
    alternate(state, art_screen(1), art_screen(2));
}

void BM_OneCellChange(benchmark::State& state) {
    TermFrame a = text_screen(1), b = a;
    put(&b, 12, 40, "#", 0x0E);
    a.cursor_row0 = b.cursor_row0 = 12;
    a.cursor_col0 = b.cursor_col0 = 41;
    alternate(state, a, b);
}

void BM_OneCellChange_ChangedRows(benchmark::State& state) {
    TermFrame a = text_screen(1), b = a;
    put(&b, 12, 40, "#", 0x0E);
    a.cursor_row0 = b.cursor_row0 = 12;
    a.cursor_col0 = b.cursor_col0 = 41;
    alternate(state, a, b, true);
}

// The attach protocol's message for one changed cell, as the door sends it
// to an attached console and the web console to a browser.
void BM_OneCellChange_AttachMessage(benchmark::State& state) {
    TermFrame a = text_screen(1), b = a;
    put(&b, 12, 40, "#", 0x0E);
    AttachScreen from = attach_screen(a), to = attach_screen(b);
    std::string out;
    int64_t frames = 0;
    for (auto _ : state) {
        out.clear();
        if (frames++ & 1)
            attach_put_screen(&out, &to, from);
        else
            attach_put_screen(&out, &from, to);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["attach"] = double(out.size());
}

void full_redraw(benchmark::State& state, const TermFrame& f) {
    TermScreen s;
    term_screen_init(&s, 25, 80, true);
    std::string out;
    for (auto _ : state) {
        out.clear();
        term_invalidate(&s);
        term_render(&s, f, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    // Against a blank screen only the non-blank cells need glyphs.
    state.counters["least"] = double(glyph_bytes_of_changes(blank_frame(), f));
    state.counters["attach"] = attach_bytes(nullptr, f);
}

void BM_FullRedraw_Text(benchmark::State& state) {
    full_redraw(state, text_screen(1));
}

void BM_FullRedraw_Art(benchmark::State& state) {
    full_redraw(state, art_screen(1));
}

}  // namespace

BENCHMARK(BM_FullScreenChange_Text);
BENCHMARK(BM_FullScreenChange_Art);
BENCHMARK(BM_OneCellChange);
BENCHMARK(BM_OneCellChange_ChangedRows);
BENCHMARK(BM_OneCellChange_AttachMessage);
BENCHMARK(BM_FullRedraw_Text);
BENCHMARK(BM_FullRedraw_Art);
BENCHMARK_MAIN();
