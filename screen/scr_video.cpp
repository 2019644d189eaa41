// Text-mode video memory: set-up, cell writes and block operations, timed to
// the CGA's retrace where writing at any time would show snow.
#include <cstring>

#include "platform/pc.h"
#include "screen/scr.h"

int16_t scr_no_snow = 1;
int16_t scr_video_seg = int16_t(0xB800);
int16_t scr_page_offset = 0;
int16_t scr_cursor_start = -1, scr_cursor_end = -1;
int16_t scr_fg = 7, scr_bg = 0;

namespace {

constexpr uint16_t kCgaStatus = 0x3DA;
constexpr uint16_t kCgaMode = 0x3D8;
constexpr uint8_t kHorizontalRetrace = 0x01;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayOff = 0x25;
constexpr uint16_t kBiosModeControl = 0x65;
constexpr int kRowBytes = 160;
constexpr int kScreenBytes = PC_ROWS * kRowBytes;

// The segment's memory, as a DOS program makes its far pointer once: it
// stays where it is for as long as the machine runs.
uint8_t* g_video = nullptr;
int16_t g_video_of = 0;  // the segment g_video points into

uint8_t* video() {
    if (!g_video || g_video_of != scr_video_seg) {
        g_video = pc_video_memory(uint16_t(scr_video_seg));
        g_video_of = scr_video_seg;
    }
    return g_video;
}

// Sixteen bytes as one value; the compiler makes them a vector register
// where the machine has them.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// count cells of the same character and attribute from at.
void fill_cells(uint8_t* at, int count, uint8_t ch, uint8_t attribute) {
    Bytes16 pair = {ch, attribute};
    Bytes16 cells =
        __builtin_shufflevector(pair, pair, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    int i = 0;
    for (; i + 8 <= count; i += 8) memcpy(at + 2 * i, &cells, 16);
    for (; i < count; ++i) {
        at[2 * i] = ch;
        at[2 * i + 1] = attribute;
    }
}

// Sixteen characters from chars as cells at at, each with the attribute.
void store_16_cells(uint8_t* at, const uint8_t* chars, Bytes16 attributes) {
    Bytes16 c;
    memcpy(&c, chars, 16);
    Bytes16 low = __builtin_shufflevector(c, attributes, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                          6, 22, 7, 23);
    Bytes16 high = __builtin_shufflevector(c, attributes, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                           29, 14, 30, 15, 31);
    memcpy(at, &low, 16);
    memcpy(at + 16, &high, 16);
}

typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));

// Eight, four or two characters from chars as cells at at, each with the
// attribute.
void store_8_cells(uint8_t* at, const uint8_t* chars, uint8_t attribute) {
    Bytes16 c = {};
    memcpy(&c, chars, 8);
    Bytes16 cells = __builtin_shufflevector(c, Bytes16{} + attribute, 0, 16, 1, 17, 2, 18, 3, 19, 4,
                                            20, 5, 21, 6, 22, 7, 23);
    memcpy(at, &cells, 16);
}

void store_4_cells(uint8_t* at, const uint8_t* chars, uint8_t attribute) {
    Bytes8 c = {};
    memcpy(&c, chars, 4);
    Bytes8 cells = __builtin_shufflevector(c, Bytes8{} + attribute, 0, 8, 1, 9, 2, 10, 3, 11);
    memcpy(at, &cells, 8);
}

void store_2_cells(uint8_t* at, const uint8_t* chars, uint8_t attribute) {
    Bytes4 c = {};
    memcpy(&c, chars, 2);
    Bytes4 cells = __builtin_shufflevector(c, Bytes4{} + attribute, 0, 4, 1, 5);
    memcpy(at, &cells, 4);
}

// count cells from at: the characters, each with the attribute. Fewer
// than sixteen go as the run's first and last eight (or four, or two),
// the second store over cells the first stored with the same values where
// the run is shorter than both; nothing is read or written past the run.
[[gnu::always_inline]] inline void store_cells(uint8_t* at, const uint8_t* chars, int count,
                                               uint8_t attribute) {
    if (count < 16) {
        if (count >= 8) {
            store_8_cells(at, chars, attribute);
            store_8_cells(at + 2 * (count - 8), chars + count - 8, attribute);
        } else if (count >= 4) {
            store_4_cells(at, chars, attribute);
            store_4_cells(at + 2 * (count - 4), chars + count - 4, attribute);
        } else if (count >= 2) {
            store_2_cells(at, chars, attribute);
            store_2_cells(at + 2 * (count - 2), chars + count - 2, attribute);
        } else if (count == 1) {
            at[0] = chars[0];
            at[1] = attribute;
        }
        return;
    }
    Bytes16 attributes = Bytes16{} + attribute;
    for (int i = 0; i + 16 <= count; i += 16) store_16_cells(at + 2 * i, chars + i, attributes);
    // The last sixteen, over cells already stored with the same values.
    if (count % 16) store_16_cells(at + 2 * (count - 16), chars + count - 16, attributes);
}

int offset_of(int row, int col) {
    return (row - 1) * kRowBytes + (col - 1) * 2 + scr_page_offset;
}

// A CGA shows snow when memory is touched while it draws: single cells wait
// for the start of a horizontal retrace (interrupts off, so the write lands
// inside it); blocks blank the display for their duration.
void cell_begin() {
    if (scr_no_snow) return;
    pc_disable();
    while (pc_inp(kCgaStatus) & kHorizontalRetrace) {
    }
    while (!(pc_inp(kCgaStatus) & kHorizontalRetrace)) {
    }
}

void cell_end() {
    if (!scr_no_snow) pc_enable();
}

void block_begin() {
    if (scr_no_snow) return;
    while (!(pc_inp(kCgaStatus) & kVerticalRetrace)) {
    }
    pc_outp(kCgaMode, kDisplayOff);
}

void block_end() {
    if (!scr_no_snow) pc_outp(kCgaMode, pc_bios_byte(kBiosModeControl));
}

}  // namespace

void scr_reset() {
    g_video = nullptr;
    scr_no_snow = 1;
    scr_video_seg = int16_t(0xB800);
    scr_page_offset = 0;
    scr_cursor_start = scr_cursor_end = -1;
    scr_fg = 7;
    scr_bg = 0;
}

void scr_init() {
    int mode = pc_video_mode();
    if (mode != 2 && mode != 3 && mode != 7) {
        pc_video_set_mode(3);
        mode = 3;
    }
    pc_video_set_page(0);
    scr_video_seg = int16_t(mode == 7 ? 0xB000 : 0xB800);
    g_video = nullptr;  // a machine powered on since has memory of its own
    // An EGA or VGA BIOS answers the information call; a CGA's leaves BL.
    if (pc_video_ega_info(0x10) == 0x10 && mode != 7) scr_no_snow = 0;
}

void scr_fill(int top, int left, int bottom, int right, int ch, int attribute) {
    uint8_t* mem = video();
    int width = right - left + 1;
    block_begin();
    for (int at = offset_of(top, left), row = top; row <= bottom; ++row, at += kRowBytes)
        fill_cells(mem + at, width, uint8_t(ch), uint8_t(attribute));
    block_end();
}

void scr_put_cell(int row, int col, int ch, int attribute) {
    uint8_t* cell = video() + offset_of(row, col);
    cell_begin();
    cell[0] = uint8_t(ch);
    cell[1] = uint8_t(attribute);
    cell_end();
}

void scr_put_cells(int row, int col, const uint8_t* chars, int count, int attribute) {
    uint8_t* cell = video() + offset_of(row, col);
    if (!scr_no_snow) {
        for (int i = 0; i < count; ++i) scr_put_cell(row, col + i, chars[i], attribute);
        return;
    }
    store_cells(cell, chars, count, uint8_t(attribute));
}

void scr_put_runs(const ScrRun* runs, int n) {
    if (!scr_no_snow) {
        for (int i = 0; i < n; ++i)
            scr_put_cells(runs[i].row, runs[i].col, runs[i].chars, runs[i].count,
                          runs[i].attribute);
        return;
    }
    uint8_t* mem = video();
    int origin = offset_of(0, 0);  // rows and columns count from 1
    for (int i = 0; i < n; ++i) {
        const ScrRun& r = runs[i];
        store_cells(mem + (origin + r.row * kRowBytes + r.col * 2), r.chars, r.count, r.attribute);
    }
}

void scr_save(int top, int left, int bottom, int right, uint8_t* buffer) {
    const uint8_t* mem = video();
    size_t run = size_t(right - left + 1) * 2;
    block_begin();
    for (int at = offset_of(top, left), row = top; row <= bottom; ++row, at += kRowBytes) {
        memcpy(buffer, mem + at, run);
        buffer += run;
    }
    block_end();
}

void scr_restore(int top, int left, int bottom, int right, const uint8_t* buffer) {
    uint8_t* mem = video();
    size_t run = size_t(right - left + 1) * 2;
    block_begin();
    for (int at = offset_of(top, left), row = top; row <= bottom; ++row, at += kRowBytes) {
        memcpy(mem + at, buffer, run);
        buffer += run;
    }
    block_end();
}

void scr_scroll(int top, int left, int bottom, int right, int dest_row, int dest_col) {
    uint8_t* mem = video();
    size_t run = size_t(right - left + 1) * 2;
    int rows = bottom - top + 1;
    int from = offset_of(top, left), to = offset_of(dest_row, dest_col);
    block_begin();
    // Full rows lie end to end: one move takes them all.
    if (run == size_t(kRowBytes)) {
        memmove(mem + to, mem + from, run * size_t(rows));
        block_end();
        return;
    }
    // Forward when the destination lies at or before the source, else from
    // the bottom row up, so that an overlapping move never reads a row it
    // has already overwritten. memmove keeps each row's own run safe too.
    if (to <= from) {
        for (int r = 0; r < rows; ++r)
            memmove(mem + to + r * kRowBytes, mem + from + r * kRowBytes, run);
    } else {
        for (int r = rows - 1; r >= 0; --r)
            memmove(mem + to + r * kRowBytes, mem + from + r * kRowBytes, run);
    }
    block_end();
}

void scr_write(int row, int col, const char* s) {
    uint8_t* mem = video();
    // Past the bottom right corner there is no screen left to write on.
    for (int at = offset_of(row, col); *s && at < kScreenBytes + scr_page_offset; ++s, at += 2) {
        cell_begin();
        mem[at] = uint8_t(*s);
        cell_end();
    }
}

void scr_center(int row, int col, const char* s) {
    scr_write(row, col - int(strlen(s)) / 2, s);
}

int scr_is_color() {
    int mode = pc_video_mode();
    return mode == 0 || mode == 2 || mode == 7 ? 0 : 1;
}
