// A simulated PC for the fuzz targets: a scratch directory as drive C:,
// removed when the fuzzer ends, and checks that a reader left the session
// record sound.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/page.h"
#include "door/door.h"
#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_testing.h"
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

// Once per process: a scratch directory (in memory when the host has
// /dev/shm) becomes drive C:, and the machine is powered on. Inputs do not
// power it on again: each resets only what its parser uses, so that a
// target runs tens of thousands of inputs a second.
inline void fuzz_sim_setup() {
    char shm[] = "/dev/shm/yarrow-fuzz-XXXXXX", tmp[] = "/tmp/yarrow-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) abort();
    fuzz_dir() = made;
    atexit(fuzz_remove_dir);
    pc_config() = MachineConfig{};
    pc_config().drive_root[2] = made;
    std::filesystem::create_directories(fuzz_dir() + "/drop");
    pc_power_on(&fuzz_host());
}

// Before each input: the record at its initial values, reading from
// C:\DROP\, and nothing printed yet.
inline void fuzz_sim_start() {
    fuzz_host().console_out.clear();
    page_reset_modules();
    strcpy(DoorSession.dropfile_dir, "C:\\DROP\\");
}

// Runs a parser that either returns or ends the program with one of the
// allowed exit codes; the streams it left open are closed, as the end of
// the program closes them.
template <typename F>
inline void fuzz_run(F parser, int code_a = 1, int code_b = 1) {
    try {
        parser();
    } catch (const SimExit& e) {
        if (e.code != code_a && e.code != code_b) abort();
    }
    pc_fcloseall();
}

// A file of the input, kept in memory under its DOS name: the parser opens
// it without a system call. A copy is kept, so a parser may update it.
inline void fuzz_file(const char* dos_name, const uint8_t* data, size_t size) {
    static std::map<std::string, std::vector<uint8_t>> copies;
    std::vector<uint8_t>& copy = copies[dos_name];
    copy.assign(data, data + size);
    pc_files_memory(dos_name, copy.data(), copy.size());
}

// Writes a file below the scratch directory ("drop/NAME" by default).
inline void fuzz_write(const char* name, const uint8_t* data, size_t size,
                       const char* dir = "drop") {
    std::string path = fuzz_dir() + "/" + dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Every text field is terminated inside its 81 bytes, the drop-file
// directory (a path) inside its own size.
inline void fuzz_check_session() {
    const DoorSessionRecord& s = DoorSession;
    const char* fields[] = {s.user_name, s.first_name, s.alias,     s.location,
                            s.phone,     s.door_name,  s.sysop_name};
    for (const char* f : fields)
        if (strnlen(f, DOOR_TEXT) >= size_t(DOOR_TEXT)) abort();
    if (strnlen(s.dropfile_dir, sizeof s.dropfile_dir) >= sizeof s.dropfile_dir) abort();
    if (strnlen(door_path_buffer, DOOR_PATH_SIZE) >= size_t(DOOR_PATH_SIZE)) abort();
}
