// A reference terminal for tests: libvterm fed with the bytes a renderer
// wrote, asked afterwards what each cell shows.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

struct VtermCell {
    uint32_t ch;  // code point; a never-written or erased cell reads as a space
    int fg, bg;   // palette index 0-15, -1 for the terminal's default colour
    bool blink;
};

class VtermScreen {
public:
    VtermScreen(int rows, int cols);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(const std::string& bytes);
    void resize(int rows, int cols);
    VtermCell cell(int row, int col) const;
    int cursor_row() const;
    int cursor_col() const;
    bool cursor_visible() const { return cursor_visible_; }
    // What a row shows as text (code points as UTF-8), for messages.
    std::string row_text(int row) const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_;
    bool cursor_visible_ = true;
    static int settermprop(int prop, void* value, void* user);
};
