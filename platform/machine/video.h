// The display adapter: text video memory at B800h and B000h, the BIOS's
// video state (mode, cursor, mode-control copy) and the CGA's ports.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pc.h"

class Video {
public:
    // Adapter as in MachineConfig: 0 CGA, 1 monochrome (MDA), 2 VGA.
    explicit Video(int adapter);

    uint8_t* memory(uint16_t segment) { return segment == 0xB000 ? mono_ : colour_; }
    // The memory the display shows in the current mode.
    const uint8_t* displayed() const { return mode_ == 7 ? mono_ : colour_; }
    int adapter() const { return adapter_; }
    int mode() const { return mode_; }
    void set_mode(int mode);
    const PcCursor& cursor() const { return cursor_; }
    // The position is stored and read as one: the BIOS calls that read the
    // cursor come right after the ones that move it, and two halves written
    // apart cannot be handed on to one read of the whole.
    void set_cursor(int row0, int col0) {
        static_assert(offsetof(PcCursor, col0) == offsetof(PcCursor, row0) + sizeof(int));
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t both = uint64_t(uint32_t(row0)) | uint64_t(uint32_t(col0)) << 32;
            std::memcpy(&cursor_.row0, &both, sizeof both);
        } else {
            cursor_.row0 = row0;
            cursor_.col0 = col0;
        }
    }
    void set_cursor_shape(uint8_t start, uint8_t end) {
        cursor_.start = start;
        cursor_.end = end;
    }
    uint8_t bios_byte(uint16_t offset) const;
    // Status 3DAh and mode control 3D8h; false when the port is not the CGA's.
    bool port_in(uint16_t port, uint8_t* value);
    bool port_out(uint16_t port, uint8_t value);
    uint8_t cga_mode_port() const { return cga_mode_port_; }

private:
    static constexpr size_t kPage = 0x4000;  // 16 KiB of each segment is modelled
    int adapter_;
    uint8_t colour_[kPage];  // B800h
    uint8_t mono_[kPage];    // B000h
    int mode_;
    PcCursor cursor_;
    uint8_t mode_control_ = 0x29;   // BIOS copy at 0040:0065
    uint8_t cga_mode_port_ = 0x29;  // last write to 3D8h
    unsigned status_reads_ = 0;
};
