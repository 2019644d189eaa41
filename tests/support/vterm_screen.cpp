/*
 * Plays a renderer's bytes into libvterm and turns the resulting screen into plain values. Cells
 * and cursor position are asked from libvterm on demand, while cursor visibility arrives through a
 * callback during feed and is kept in the object. Rows and columns count from 0.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

namespace {

int color_index(const VTermColor& c, bool fg) {
    // The default test comes first because libvterm marks a default colour with a flag beside its
    // indexed or RGB type.
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;  // an RGB colour: never one the renderer asks for
}

// Encodes code points up to U+FFFF in one to three bytes; U+2550 becomes E2 95 90.
void append_utf8(std::string* out, uint32_t u) {
    if (u < 0x80) {
        out->push_back(char(u));
    } else if (u < 0x800) {
        out->push_back(char(0xC0 | u >> 6));
        out->push_back(char(0x80 | (u & 0x3F)));
    } else {
        out->push_back(char(0xE0 | u >> 12));
        out->push_back(char(0x80 | (u >> 6 & 0x3F)));
        out->push_back(char(0x80 | (u & 0x3F)));
    }
}

}  // namespace

int VtermScreen::settermprop(int prop, void* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE)
        self->cursor_visible_ = static_cast<VTermValue*>(value)->boolean;
    return 1;
}

VtermScreen::VtermScreen(int rows, int cols) : cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table, so the table must outlive the constructor. All
    // terminals share it, and the user pointer tells them apart.
    static VTermScreenCallbacks callbacks = {};
    callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
        return VtermScreen::settermprop(int(prop), val, user);
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
    // This frees the screen layer too.
    vterm_free(vt_);
}

void VtermScreen::feed(const std::string& bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int rows, int cols) {
    // row_text reads cols_ cells, so it has to follow the terminal's width.
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
}

VtermCell VtermScreen::cell(int row, int col) const {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    VtermCell out;
    out.ch = c.chars[0] ? c.chars[0] : ' ';
    out.fg = color_index(c.fg, true);
    out.bg = color_index(c.bg, false);
    out.blink = c.attrs.blink;
    return out;
}

int VtermScreen::cursor_row() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row;
}

int VtermScreen::cursor_col() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col;
}

std::string VtermScreen::row_text(int row) const {
    std::string s;
    for (int c = 0; c < cols_; ++c) append_utf8(&s, cell(row, c).ch);
    return s;
}
