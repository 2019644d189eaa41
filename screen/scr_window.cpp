// Boxes and pop-up windows that save what they cover and give it back.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/pc.h"
#include "screen/scr.h"

// A window's structure and its save buffer both come from this pointer and are given back with
// std::free, so a replacement has to return memory that free accepts, or null to act out a full
// heap.
void* (*scr_window_alloc)(size_t size) = std::malloc;

namespace {

struct BoxChars {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr BoxChars kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr BoxChars kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr int kNoBox = 2;

[[noreturn]] void out_of_memory() {
    static const char kMessage[] = "Not enough memory to open window\n";
    pc_console_write(kMessage, sizeof kMessage - 1);
    pc_exit(1);
}

}  // namespace

void scr_draw_box(int top, int left, int bottom, int right, int style, int attribute) {
    // Zero gives the double frame and every other value the single one.
    const BoxChars& b = style == 0 ? kDouble : kSingle;
    scr_put_cell(top, left, b.top_left, attribute);
    // With right only one column past left the corners touch; the span between them would run
    // backwards, as from 6 to 5 for columns 5 and 6.
    if (right - left > 1) scr_fill(top, left + 1, top, right - 1, b.horizontal, attribute);
    scr_put_cell(top, right, b.top_right, attribute);
    if (bottom - top > 1) {
        scr_fill(top + 1, left, bottom - 1, left, b.vertical, attribute);
        scr_fill(top + 1, right, bottom - 1, right, b.vertical, attribute);
    }
    scr_put_cell(bottom, left, b.bottom_left, attribute);
    if (right - left > 1) scr_fill(bottom, left + 1, bottom, right - 1, b.horizontal, attribute);
    scr_put_cell(bottom, right, b.bottom_right, attribute);
}

void scr_window_draw(int top, int left, int bottom, int right, int attribute, int style) {
    scr_fill(top, left, bottom, right, ' ', attribute);
    // The low two bits alone choose the frame: 0 is double, 2 is none, 1 and 3 are single. A style
    // of 6 therefore draws no frame.
    if ((style & 3) != kNoBox) scr_draw_box(top, left, bottom, right, style & 3, attribute);
}

// The caller must pass an int style after any non-zero attribute. With attribute 0 no further
// argument is read and nothing is drawn: the area is only saved.
ScrWindow* scr_window_open(int top, int left, int bottom, int right, int attribute, ...) {
    auto* w = static_cast<ScrWindow*>(scr_window_alloc(sizeof(ScrWindow)));
    if (!w) out_of_memory();
    memset(w, 0, sizeof *w);
    w->top = int16_t(top);
    w->left = int16_t(left);
    w->bottom = int16_t(bottom);
    w->right = int16_t(right);
    w->attribute = int16_t(attribute);
    if (attribute != 0) {
        va_list ap;
        va_start(ap, attribute);
        w->style = int16_t(va_arg(ap, int));
        va_end(ap);
    }
    // Both corners are included and each cell takes two bytes, so rows 1-25 by columns 1-80 need
    // 80 x 25 x 2 = 4000 bytes.
    size_t bytes = size_t(right - left + 1) * size_t(bottom - top + 1) * 2;
    w->save_buffer = static_cast<uint8_t*>(scr_window_alloc(bytes));
    if (!w->save_buffer) {
        std::free(w);
        out_of_memory();
    }
    // The save has to come before the drawing, or closing would bring back the window itself.
    scr_save(top, left, bottom, right, w->save_buffer);
    if (attribute != 0) scr_window_draw(top, left, bottom, right, attribute, w->style);
    w->cursor_row = int16_t(scr_cursor_row());
    w->cursor_col = int16_t(scr_cursor_col());
    w->cursor_visible = int16_t(scr_cursor_visible());
    if (w->cursor_visible) scr_cursor_off();
    scr_cursor_move(top, left);
    return w;
}

// Frees the window and returns null, so a caller can overwrite its pointer with the result.
// Overlapping windows must be closed last opened first, since each holds what was on screen when
// it opened.
ScrWindow* scr_window_close(ScrWindow* w) {
    if (!w) return nullptr;
    scr_restore(w->top, w->left, w->bottom, w->right, w->save_buffer);
    scr_cursor_move(w->cursor_row, w->cursor_col);
    if (w->cursor_visible) scr_cursor_on();
    std::free(w->save_buffer);
    std::free(w);
    return nullptr;
}
