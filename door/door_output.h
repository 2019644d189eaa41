// Output to the caller and the local screen: the output path, colour, and
// the local ANSI terminal emulator that mirrors the caller's screen.
#pragma once

#include <cstddef>
#include <cstdint>

void door_put_char(int c);
void door_puts(const char* s);
// The bytes as door_put_char shows and sends each, in blocks: slices whose
// wire form (each LF followed by CR) is at most DOOR_WIRE_SLICE bytes, a
// whole number of the transmitter's FIFO loads.
constexpr size_t DOOR_WIRE_SLICE = 1024;
void door_write(const char* text, size_t length);
int door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void door_set_color(int fg, int bg);
void door_clear_screen();
// An ANSI caller's clear: erase the screen, then the cursor home.
constexpr const char DOOR_ANSI_CLEAR[] = "\x1b[2J\x1b[H";
// A character of a screen being shown again: a control code (and NUL, a
// blank) is its glyph for a UTF-8 caller; otherwise door_put_char.
void door_put_glyph(int c);
// True when the caller's line reads UTF-8 (pc_com_unicode).
bool door_caller_unicode();
void door_goto_xy(int x, int y);
char* ansi_color_sequence(int attribute, char* buffer);
void door_bell();

// The local emulator.
struct AnsiParserRecord {
    int16_t count;
    char buffer[257];
    int16_t saved_row;
    int16_t saved_col;
};
extern AnsiParserRecord AnsiParser;

void ansi_local_put(int c);
// The bytes as ansi_local_put takes each; runs of text go to the screen whole.
void ansi_local_write(const char* text, size_t length);
int ansi_apply_sgr(int attribute, int parameter);
int ansi_parse_number(int position, int16_t* value);

void ansi_reset();
