// One text drop-file reader on garbage: the input is the whole drop file. The
// reader fills the record or ends the program with its message (exit code 1);
// it never crashes, closes the file when it succeeds, and leaves every text
// field terminated.
#pragma once

#include "fuzz/sim_pc.h"

inline int fuzz_dropfile_input(const char* file, void (*reader)(), const uint8_t* data,
                               size_t size) {
    fuzz_sim_start();
    fuzz_file(file, data, size);
    fuzz_run([&] {
        reader();
        if (door_config_file) abort();
    });
    fuzz_check_session();
    return 0;
}

#define YARROW_DROPFILE_TARGET(file, reader)                                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        fuzz_sim_setup();                                                     \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return fuzz_dropfile_input(file, reader, data, size);                 \
    }
