// A simulated PC for the fuzz targets: a scratch directory as drive C:,
// removed when the fuzzer ends, and checks that a reader left the session
// record sound.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/page.h"
#include "door/door.h"
#include "platform/host_sim.h"
#include "platform/pc.h"

inline SimHost& fuzz_host() {
    static SimHost host;
    return host;
}

inline std::string& fuzz_dir() {
    static std::string dir;
    return dir;
}

inline void fuzz_remove_dir() {
    std::error_code ec;
    std::filesystem::remove_all(fuzz_dir(), ec);
}

// Once per process: the scratch directory becomes drive C:.
inline void fuzz_sim_setup() {
    char tmpl[] = "/tmp/yarrow-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    fuzz_dir() = tmpl;
    atexit(fuzz_remove_dir);
    pc_config() = MachineConfig{};
    pc_config().drive_root[2] = tmpl;
}

// Before each input: a freshly powered machine (streams of the last run
// closed) and the record at its initial values, reading from C:\DROP\.
inline void fuzz_sim_start() {
    SimHost& host = fuzz_host();
    host.console_out.clear();
    pc_power_on(&host);
    page_reset_modules();
    strcpy(DoorSession.dropfile_dir, "C:\\DROP\\");
    std::filesystem::create_directories(fuzz_dir() + "/drop");
}

inline void fuzz_write(const char* name, const uint8_t* data, size_t size) {
    std::string path = fuzz_dir() + "/drop/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Every text field is terminated inside its 81 bytes.
inline void fuzz_check_session() {
    const DoorSessionRecord& s = DoorSession;
    const char* fields[] = {s.user_name, s.first_name, s.alias,      s.location,
                            s.phone,     s.door_name,  s.sysop_name, s.dropfile_dir};
    for (const char* f : fields)
        if (strnlen(f, DOOR_TEXT) >= size_t(DOOR_TEXT)) abort();
    if (strnlen(door_path_buffer, DOOR_PATH_SIZE) >= size_t(DOOR_PATH_SIZE)) abort();
}
