// The BBS data library's record readers on garbage: the system, node and
// door-exchange records, the conference, file-area and user files, the user
// indexes, USERS.SUP and a conference's message pointer and index files.
// The input starts with a length (two bytes, little-endian) for each of the
// first eleven files in the order of kFiles; 0xFFFF leaves that file out.
// The twelfth file is the rest. The library reads what the page door reads
// and then a record of each other kind; every failure is its message and
// exit code 1. The files live in memory; the BBS main directory is fixed,
// never taken from SYSDAT2.DAT, and names a directory that does not exist, so
// that a file left out is never created anywhere.
#include "bbsdata/bbs.h"
#include "fuzz/sim_pc.h"

namespace {

// As the library names them, with the node directory current.
const char* const kFiles[] = {
    "SYSDAT2.DAT",
    "NODE.DAT",
    "NWORK\\DOORS.TMP",
    "C:\\BBS\\SYSDAT1.DAT",
    "C:\\BBS\\MWORK\\MCONF.DAT",
    "C:\\BBS\\MWORK\\FAREA.DAT",
    "C:\\BBS\\MWORK\\USERS.DAT",
    "C:\\BBS\\MWORK\\USERS.IDX",
    "C:\\BBS\\MWORK\\ALIAS.IDX",
    "C:\\BBS\\MWORK\\USERS.SUP",
    "C:\\BBS\\MWORK\\M0001.PTR",
    "C:\\BBS\\MWORK\\M0001.IDX",
};
constexpr size_t kCount = sizeof kFiles / sizeof kFiles[0];
constexpr uint16_t kAbsent = 0xFFFF;

void read_everything() {
    bbs_read_sysdat2();
    strcpy(bbs_dir, "C:\\BBS");  // no such directory on the scratch drive
    bbs_data_init();
    bbs_read_node();
    bbs_read_doors_tmp("NWORK");
    bbs_doors_tmp.door_flag = 1;
    bbs_write_doors_tmp("NWORK");
    for (int32_t n = 1; n <= bbs_user_count && n <= 3; ++n) {
        bbs_read_user(n);
        if (bbs_sup_size) bbs_read_sup(n);
    }
    if (bbs_user_count) {
        bbs_find_user(bbs_user_index[0].key);
        if (bbs_alias_index) bbs_index_search(bbs_alias_index, bbs_alias_index[0].key);
    }
    bbs_open_confs();
    if (bbs_conf_count) bbs_read_conf(1);
    bbs_open_areas();
    if (bbs_area_count) bbs_read_area(1);
    bbs_open_msg_ptr(1);
    if (bbs_count_msg_ptrs()) bbs_read_msg_ptr(1);
    bbs_open_msg_idx(1);
    if (int32_t n = bbs_count_msg_idx()) {
        bbs_read_msg_idx(n);
        bbs_find_msg(bbs_msg_idx.msg_number);
        // The next number up, wrapping as the 32-bit field does.
        bbs_find_msg_from(int32_t(uint32_t(int32_t(bbs_msg_idx.msg_number)) + 1u));
    }
    pc_exit(0);  // the library's exit handler closes and releases everything
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 * (kCount - 1)) return 0;
    size_t at = 2 * (kCount - 1);
    pc_files_memory(nullptr, nullptr, 0);
    for (size_t i = 0; i < kCount; ++i) {
        size_t length = size - at;
        if (i < kCount - 1) {
            uint16_t l = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
            if (l == kAbsent) continue;
            if (l < length) length = l;
        }
        fuzz_file(kFiles[i], data + at, length);
        at += length;
    }
    fuzz_sim_start();
    fuzz_run(read_everything, 0, 1);
    return 0;
}
