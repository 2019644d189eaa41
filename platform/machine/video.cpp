// Video memory, the BIOS video services and the CGA's ports.
#include "platform/machine/video.h"

#include "platform/machine/machine.h"
#include "platform/machine/machine_testing.h"

namespace {

void blank(uint8_t* mem, size_t size) {
    for (size_t i = 0; i < size; i += 2) {
        mem[i] = ' ';
        mem[i + 1] = 0x07;
    }
}

Video& video() {
    return pc_machine().video;
}

}  // namespace

Video::Video(int adapter)
    : adapter_(adapter),
      mode_(adapter == 1 ? 7 : 3),
      cursor_(adapter == 1 ? PcCursor{0, 0, 11, 12} : PcCursor{0, 0, 6, 7}) {
    blank(colour_, kPage);
    blank(mono_, kPage);
}

void Video::set_mode(int mode) {
    mode_ = mode;
    blank(mode == 7 ? mono_ : colour_, kPage);
    cursor_.row0 = cursor_.col0 = 0;
}

uint8_t Video::bios_byte(uint16_t offset) const {
    if (offset == 0x65) return mode_control_;
    if (offset == 0x49) return uint8_t(mode_);
    return 0;
}

// The CGA status port: bit 0 is set while the display is not drawing (the
// horizontal retrace, and all of the vertical one), bit 3 during the
// vertical retrace. Each read moves the beam on, so waits end and tests can
// see the order of the waits in the port trace. A horizontal retrace lasts
// two reads, so a wait that starts inside one is seen to let it pass.
bool Video::port_in(uint16_t port, uint8_t* value) {
    if (port == 0x3DA) {
        unsigned phase = status_reads_++;
        bool vertical = (phase % 16) >= 14;
        bool horizontal = (phase % 4) >= 2;
        *value = uint8_t((vertical ? 0x09 : 0x00) | (horizontal ? 0x01 : 0x00));
        return true;
    }
    if (port == 0x3D8) {
        *value = cga_mode_port_;
        return true;
    }
    return false;
}

bool Video::port_out(uint16_t port, uint8_t value) {
    if (port == 0x3D8) {
        cga_mode_port_ = value;
        return true;
    }
    return false;
}

uint8_t pc_cga_mode_port() {
    return video().cga_mode_port();
}

uint8_t* pc_video_memory(uint16_t segment) {
    pc_service();
    return video().memory(segment);
}

int pc_video_mode() {
    pc_service();
    return video().mode();
}

void pc_video_set_mode(int mode) {
    pc_service();
    video().set_mode(mode);
}

void pc_video_set_page(int page) {
    (void)page;  // only page 0 is modelled, and the door selects it
    pc_service();
}

uint8_t pc_video_ega_info(uint8_t bl) {
    pc_service();
    // An EGA or VGA BIOS answers with the memory size in BL (3: 256 KiB);
    // a CGA or MDA BIOS leaves the registers alone.
    return video().adapter() == 2 ? 0x03 : bl;
}

void pc_cursor_set(int row0, int col0) {
    pc_service();
    video().set_cursor(row0, col0);
}

PcCursor pc_cursor_get() {
    pc_service();
    return video().cursor();
}

void pc_cursor_shape(uint8_t start, uint8_t end) {
    pc_service();
    video().set_cursor_shape(start, end);
}

uint8_t pc_bios_byte(uint16_t offset) {
    pc_service();
    // The timer's tick count, four bytes from 006Ch, is the clock's.
    if (offset >= 0x6C && offset < 0x70) {
        uint32_t ticks = Clock::bios_tick_count(pc_machine().time_of_day());
        return uint8_t(ticks >> (8 * (offset - 0x6C)));
    }
    return video().bios_byte(offset);
}
