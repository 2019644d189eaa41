// Text-mode video memory: set-up, cell writes and block operations, timed to
// the CGA's retrace where writing at any time would show snow.
#include <bit>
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

// A cell as one 16-bit store: the character at the lower address, then
// the attribute.
uint16_t cell_word(int ch, int attribute) {
    if constexpr (std::endian::native == std::endian::little)
        return uint16_t((ch & 0xFF) | (attribute & 0xFF) << 8);
    else
        return uint16_t((attribute & 0xFF) | (ch & 0xFF) << 8);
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
    const uint16_t cell = cell_word(ch, attribute);
    for (int at = offset_of(top, left), row = top; row <= bottom; ++row, at += kRowBytes)
        for (int i = 0; i < width; ++i) memcpy(mem + at + 2 * i, &cell, 2);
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
    for (int i = 0; i < count; ++i) {
        uint16_t word = cell_word(chars[i], attribute);
        memcpy(cell + 2 * i, &word, 2);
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
