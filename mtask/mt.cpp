// Finds the multitasking host once and gives idle time slices back to it.
#include "mtask/mt.h"

#include "platform/pc.h"

int16_t mt_host = MT_NONE;

namespace {

// Asks DOS to set a date whose CX and DX spell DESQ. That is no valid date, so plain DOS refuses
// it with AL = FFh; any other answer counts as DESQview.
bool probe_desqview() {
    PcRegs r;
    r.ax = 0x2B01;
    r.cx = 0x4445;  // 'DE'
    r.dx = 0x5351;  // 'SQ'
    pc_int(0x21, &r);
    return (r.ax & 0xFF) != 0xFF;
}

// In enhanced mode AL is the major version, so 3 passes; 00h and 80h mean that mode is not
// running.
bool probe_windows() {
    PcRegs r;
    r.ax = 0x1600;
    pc_int(0x2F, &r);
    uint8_t al = uint8_t(r.ax & 0xFF);
    return al != 0x00 && al != 0x80 && al != 0x01 && al != 0xFF && al >= 0x03;
}

void dos_version(int* major, int* minor) {
    PcRegs r;
    r.ax = 0x3000;
    pc_int(0x21, &r);
    *major = r.ax & 0xFF;
    *minor = r.ax >> 8;
}

// OS/2 reports ten times its major version to DOS programs: 2.0 reads as 20.00 and matches here,
// 2.1 as 20.10 and falls to the next probe.
bool probe_os2_20() {
    int major, minor;
    dos_version(&major, &minor);
    return major >= 20 && minor < 10;
}

bool probe_os2_21() {
    int major, minor;
    dos_version(&major, &minor);
    return major >= 20 && minor >= 10;
}

void release_none() {}

void release_desqview() {
    PcRegs r;
    // The pause must stay between the switch to DESQview's stack and the switch back.
    r.ax = 0x101A;
    pc_int(0x15, &r);
    r.ax = 0x1000;
    pc_int(0x15, &r);
    r.ax = 0x1025;
    pc_int(0x15, &r);
}

void release_windows() {
    PcRegs r;
    r.ax = 0x1680;
    pc_int(0x2F, &r);
}

void release_os2() {
    pc_os2_idle();
}

// Both indexed by MtHost.
bool (*const mt_probe_table[MT_HOST_COUNT])() = {nullptr, probe_desqview, probe_windows,
                                                 probe_os2_20, probe_os2_21};
void (*const mt_release_table[MT_HOST_COUNT])() = {release_none, release_desqview, release_windows,
                                                   release_windows, release_os2};

}  // namespace

int mt_detect() {
    // Starts past MT_NONE, whose probe entry is null; the first match wins.
    for (int host = MT_DESQVIEW; host < MT_HOST_COUNT; ++host) {
        if (mt_probe_table[host]()) {
            mt_host = int16_t(host);
            return host;
        }
    }
    return MT_NONE;
}

void mt_release_slice() {
    if (mt_host >= MT_NONE && mt_host < MT_HOST_COUNT) mt_release_table[mt_host]();
}

void mt_reset() {
    mt_host = MT_NONE;
}
