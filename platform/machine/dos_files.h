// The virtual PC's DOS file table: the streams open now, the error of the
// last failed call, and the files a fuzz target keeps in memory. The
// machine owns it, so power-on begins with an empty table and closes what
// an earlier run left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct PcFile;

struct DosMemoryFile {
    std::string name;  // the DOS name it is opened by
    uint8_t* data;
    size_t size;
};

struct DosFiles {
    DosFiles() = default;
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;
    ~DosFiles();  // closes the streams still open

    int error = 0;  // PcErrno
    std::set<PcFile*> open;
    std::vector<DosMemoryFile> memory;
};
