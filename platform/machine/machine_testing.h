// What the tests and the fuzz targets may ask of the machine beside what the
// door asks: none of it is for the product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every port access, for tests that check what the door did to the hardware.
struct PcPortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
};
void pc_trace_ports(std::vector<PcPortAccess>* trace);  // null stops tracing

// A file that lives in memory, for the fuzz targets: opening the DOS name
// (as the door spells it, letter case aside) for reading, or for update with
// "r+", works on these bytes without touching the disk. Writes change them
// in place and never make the file longer; no other process can lock it.
// The data must outlive its use; null forgets every such file.
void pc_files_memory(const char* dos_name, uint8_t* data, size_t size);
// What the CGA's mode-control port holds now (0x25 while the display is off).
uint8_t pc_cga_mode_port();
