// PCBOARD.SYS and USERS on garbage. The first byte is the length of
// PCBOARD.SYS, which follows it; the next two bytes, little-endian, are a
// count (up to 16383) of 400-byte records of zeros that USERS holds before
// the rest of the input, so that USERS may be of any length and the caller's
// record anywhere in it. With the count's top bit set, the rest is USERS.SYS
// instead (the file other BBSes write in place of USERS), zeros first too. The reader fills the
// record or ends the program with its message; it never crashes.
#include <vector>

#include "fuzz/sim_pc.h"

namespace {

constexpr size_t kRecord = 400, kMostBefore = 16383;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t sys = data[0];
    uint16_t count = uint16_t(data[1] | data[2] << 8);
    size_t before = (count & kMostBefore) * kRecord;
    const char* users_name = count & 0x8000 ? "C:\\DROP\\USERS.SYS" : "C:\\DROP\\USERS";
    data += 3;
    size -= 3;
    if (sys > size) sys = size;
    // Zeros once; each input puts its bytes after them and takes them away.
    static std::vector<uint8_t> users((kMostBefore + 1) * kRecord + 8192);
    size_t rest = size - sys < 8192 ? size - sys : 8192;
    memcpy(users.data() + before, data + sys, rest);
    fuzz_sim_start();
    pc_files_memory(nullptr, nullptr, 0);
    fuzz_file("C:\\DROP\\PCBOARD.SYS", data, sys);
    pc_files_memory(users_name, users.data(), before + rest);
    fuzz_run(door_read_pcboard);
    fuzz_check_session();
    memset(users.data() + before, 0, rest);
    return 0;
}
