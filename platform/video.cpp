// Video memory, the BIOS video services and the CGA's ports.
#include <cstring>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {

constexpr size_t kPage = 0x4000;  // 16 KiB of each segment is modelled
uint8_t g_colour[kPage];          // B800h
uint8_t g_mono[kPage];            // B000h
int g_mode = 3;
PcCursor g_cursor{0, 0, 6, 7};
uint8_t g_mode_control = 0x29;   // BIOS copy at 0040:0065
uint8_t g_cga_mode_port = 0x29;  // last write to 3D8h
unsigned g_status_reads = 0;

void blank(uint8_t* mem) {
    for (size_t i = 0; i < kPage; i += 2) {
        mem[i] = ' ';
        mem[i + 1] = 0x07;
    }
}

}  // namespace

void pc_video_power_on() {
    blank(g_colour);
    blank(g_mono);
    const MachineConfig& s = pc_config();
    g_mode = s.adapter == 1 ? 7 : 3;
    g_cursor = s.adapter == 1 ? PcCursor{0, 0, 11, 12} : PcCursor{0, 0, 6, 7};
    g_mode_control = 0x29;
    g_cga_mode_port = 0x29;
    g_status_reads = 0;
}

const uint8_t* pc_display_cells() {
    return g_mode == 7 ? g_mono : g_colour;
}
PcCursor pc_cursor_get_raw() {
    return g_cursor;
}

uint8_t* pc_video_memory(uint16_t segment) {
    pc_service();
    return segment == 0xB000 ? g_mono : g_colour;
}

int pc_video_mode() {
    pc_service();
    return g_mode;
}

void pc_video_set_mode(int mode) {
    pc_service();
    g_mode = mode;
    blank(mode == 7 ? g_mono : g_colour);
    g_cursor.row0 = g_cursor.col0 = 0;
}

void pc_video_set_page(int page) {
    (void)page;  // only page 0 is modelled, and the door selects it
    pc_service();
}

uint8_t pc_video_ega_info(uint8_t bl) {
    pc_service();
    // An EGA or VGA BIOS answers with the memory size in BL (3: 256 KiB);
    // a CGA or MDA BIOS leaves the registers alone.
    return pc_config().adapter == 2 ? 0x03 : bl;
}

void pc_cursor_set(int row0, int col0) {
    pc_service();
    g_cursor.row0 = row0;
    g_cursor.col0 = col0;
}

PcCursor pc_cursor_get() {
    pc_service();
    return g_cursor;
}

void pc_cursor_shape(uint8_t start, uint8_t end) {
    pc_service();
    g_cursor.start = start;
    g_cursor.end = end;
}

uint8_t pc_bios_byte(uint16_t offset) {
    pc_service();
    if (offset == 0x65) return g_mode_control;
    if (offset == 0x49) return uint8_t(g_mode);
    return 0;
}

// The CGA status port: bit 0 is set while the display is not drawing (the
// horizontal retrace, and all of the vertical one), bit 3 during the
// vertical retrace. Each read moves the beam on, so waits end and tests can
// see the order of the waits in the port trace. A horizontal retrace lasts
// two reads, so a wait that starts inside one is seen to let it pass.
bool pc_video_port_in(uint16_t port, uint8_t* value) {
    if (port == 0x3DA) {
        unsigned phase = g_status_reads++;
        bool vertical = (phase % 16) >= 14;
        bool horizontal = (phase % 4) >= 2;
        *value = uint8_t((vertical ? 0x09 : 0x00) | (horizontal ? 0x01 : 0x00));
        return true;
    }
    if (port == 0x3D8) {
        *value = g_cga_mode_port;
        return true;
    }
    return false;
}

bool pc_video_port_out(uint16_t port, uint8_t value) {
    if (port == 0x3D8) {
        g_cga_mode_port = value;
        return true;
    }
    return false;
}

// What the CGA's mode-control port holds now (0x25 while the display is off).
uint8_t pc_cga_mode_port() {
    return g_cga_mode_port;
}
