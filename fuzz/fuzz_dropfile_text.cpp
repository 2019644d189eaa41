// The six text drop-file readers on garbage: the first byte picks the
// format, the rest is the drop file. A reader fills the record or ends the
// program with its message; it never crashes.
#include "fuzz/sim_pc.h"

namespace {

struct Format {
    const char* file;
    void (*reader)();
};

const Format kFormats[] = {
    {"door.sys", door_read_door_sys},     {"dorinfo1.def", door_read_dorinfo},
    {"callinfo.bbs", door_read_callinfo}, {"sfdoors.dat", door_read_sfdoors},
    {"chain.txt", door_read_chain_txt},   {"tribbs.sys", door_read_tribbs_sys},
};
constexpr size_t kCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Format& f = kFormats[data[0] % kCount];
    fuzz_sim_start();
    fuzz_write(f.file, data + 1, size - 1);
    try {
        f.reader();
        if (door_config_file) abort();  // the file is closed on success
    } catch (const SimExit& e) {
        if (e.code != 1) abort();
        pc_fcloseall();  // what the end of the program does
    }
    fuzz_check_session();
    std::filesystem::remove(fuzz_dir() + "/drop/" + f.file);
    return 0;
}
