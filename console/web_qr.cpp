/*
 * Turns a text into a QR code and renders it either as terminal lines or as a PNG. Both ways
 * encode first, then ask one lookup for each module, which also supplies the light margin. The PNG
 * is built under a temporary name and takes its final name only once it is fully written.
 */
#include "console/web_qr.h"

#include <fcntl.h>
#include <png.h>
#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct QrFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};
using Qr = std::unique_ptr<QRcode, QrFree>;

Qr encode(const std::string& text) {
    // Version 0 lets the library pick the smallest code that fits, at error correction level M. A
    // failure gives null, which both callers test.
    return Qr(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
}

// True when the module at (x, y), margin included, is dark.
bool dark(const QRcode& q, int x, int y) {
    x -= WEB_QR_MARGIN;
    y -= WEB_QR_MARGIN;
    if (x < 0 || y < 0 || x >= q.width || y >= q.width) return false;
    // The lowest bit of a module's byte is its colour; the others hold details of the encoding.
    return q.data[y * q.width + x] & 1;
}

// The image, one bit a pixel, light modules white; false when libpng fails.
bool write_png(FILE* f, const QRcode& q, png_byte* row, size_t row_size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        return false;
    }
    const int pixels = (q.width + 2 * WEB_QR_MARGIN) * WEB_QR_PNG_SCALE;
    // A libpng error jumps back here and skips C++ destructors, so no object that needs one may be
    // made below. Both pointers are set before this point and stay valid after the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(pixels), png_uint_32(pixels), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < pixels; ++y) {
        // The row starts black and light pixels set their bit, the leftmost pixel in the highest:
        // x = 10 sets 0x20 in byte 1.
        memset(row, 0, row_size);
        for (int x = 0; x < pixels; ++x)
            if (!dark(q, x / WEB_QR_PNG_SCALE, y / WEB_QR_PNG_SCALE))
                row[size_t(x / 8)] |= png_byte(0x80 >> (x % 8));
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string web_qr_text(const std::string& text, int columns, bool colour) {
    Qr q = encode(text);
    if (!q) return "";
    int size = q->width + 2 * WEB_QR_MARGIN;
    if (size > columns) return "";
    static const char* const kCells[4] = {" ", "\u2584", "\u2580", "\u2588"};  // top, bottom light
    std::string out;
    // QR widths are odd, so the last line has only a top row. At 21 modules plus margins the size
    // is 29, and row 29 lies outside the code and counts as light.
    for (int y = 0; y < size; y += 2) {
        if (colour) out += "\x1b[97;40m";
        for (int x = 0; x < size; ++x) {
            bool top = !dark(*q, x, y), bottom = !dark(*q, x, y + 1);
            out += kCells[(top ? 2 : 0) | (bottom ? 1 : 0)];
        }
        if (colour) out += "\x1b[0m";
        out += "\n";
    }
    return out;
}

bool web_qr_png(const std::string& text, const std::string& path, std::string* error) {
    Qr q = encode(text);
    if (!q) {
        *error = "the link does not fit in a QR code";
        return false;
    }
    std::string part = path + ".part";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!f) {
        *error = "cannot write " + part + ": " + strerror(errno);
        // When fdopen fails, the descriptor is still ours to close; once it succeeds, fclose does
        // that. The message is built first because close may change errno.
        if (fd >= 0) close(fd);
        return false;
    }
    // The row is made here: nothing the image's writer holds may be made
    // after libpng's jump point.
    std::vector<png_byte> row(size_t((q->width + 2 * WEB_QR_MARGIN) * WEB_QR_PNG_SCALE + 7) / 8);
    bool ok = write_png(f, *q, row.data(), row.size());
    // The flush and sync run even after a failed write, with ok tested last, and they come before
    // the rename so that the final name does not appear ahead of its data.
    ok = fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(part.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(part.c_str());
        return false;
    }
    if (!ok) {
        *error = "cannot write " + path;
        unlink(part.c_str());
    }
    return ok;
}
