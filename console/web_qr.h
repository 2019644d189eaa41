// A text as a QR code (libqrencode): drawn in a terminal with half-block
// characters, two rows of modules to a line, or written as a PNG image.
#pragma once

#include <string>

constexpr int WEB_QR_MARGIN = 4;     // modules of light border on every side
constexpr int WEB_QR_PNG_SCALE = 8;  // pixels per module in the image

// The code as lines of text: light modules drawn ("█", "▀", "▄"), dark ones
// blank, so a light-on-dark terminal shows dark on light; `colour` adds the
// escapes that make it white on black whatever the terminal's colours. ""
// when the text does not fit in `columns` (or cannot be encoded).
std::string web_qr_text(const std::string& text, int columns, bool colour);

// Writes the code to `path` as a PNG (mode 0600: it may be a credential);
// false with *error set.
bool web_qr_png(const std::string& text, const std::string& path, std::string* error);
