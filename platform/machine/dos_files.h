// The virtual PC's DOS file table: the streams open now, the error of the
// last failed call, and the files a fuzz target keeps in memory. The
// machine owns it, so power-on begins with an empty table and closes what
// an earlier run left open. The table is given what it asks the machine
// (its drives and settings, its host, the service, exit and present
// requests), so the file service never reaches into the machine's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/machine_config.h"

struct PcFile;

// What the file service asks of the machine that owns the table.
struct DosMachineLink {
    // Catches the machine up with the host (a file call may take a while).
    void (*service)();
    // Ends the program here when an end was requested: a read of an endless
    // device must not hold it up.
    void (*exit_if_requested)();
    // Before a child program: what the door sent reaches the caller and the
    // screen is drawn now, not when the child has ended.
    void (*present_now)();
    // After a child program: the host's screen is no longer what was drawn.
    void (*present_invalidate)();
};

struct DosMemoryFile {
    std::string name;  // the DOS name it is opened by
    uint8_t* data;
    size_t size;
};

// The table made last is the one the file calls of pc.h work on.
struct DosFiles {
    DosFiles(const MachineConfig& config, PcHost* host, const DosMachineLink& link);
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;
    ~DosFiles();  // closes the streams still open

    const MachineConfig& config;  // the drives, the boot drive, the drop-file folder, the node
    PcHost* const host;           // child programs and the host's shell
    const DosMachineLink link;

    int error = 0;  // PcErrno
    std::set<PcFile*> open;
    std::vector<DosMemoryFile> memory;
};
