// PCBOARD.SYS and USERS on garbage: the first byte is the length of
// PCBOARD.SYS, which follows it; the rest is USERS. The reader fills the
// record or ends the program with its message; it never crashes.
#include "fuzz/sim_pc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t sys = data[0];
    if (sys > size - 1) sys = size - 1;
    fuzz_sim_start();
    fuzz_write("pcboard.sys", data + 1, sys);
    fuzz_write("users", data + 1 + sys, size - 1 - sys);
    try {
        door_read_pcboard();
    } catch (const SimExit& e) {
        if (e.code != 1) abort();
        pc_fcloseall();  // what the end of the program does
    }
    fuzz_check_session();
    return 0;
}
