// The library's state and start-up, and the four single-record files: the
// system records SYSDAT1.DAT and SYSDAT2.DAT, the node record NODE.DAT and
// the door-exchange record DOORS.TMP.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/bbs.h"
#include "bbsdata/bbs_internal.h"

char bbs_dir[BBS_DIR_SIZE];

SysDat1Record bbs_sysdat1;
SysDat2Record bbs_sysdat2;
NodeRecord bbs_node;
DoorsTmpRecord bbs_doors_tmp;

int16_t bbs_conf_count = 0;
int16_t bbs_area_count = 0;
int16_t bbs_user_count = 0;
int16_t bbs_sup_size = 0;

SupConfEntry* bbs_sup_confs = nullptr;
uint8_t* bbs_sup_areas = nullptr;
UserIndexEntry* bbs_user_index = nullptr;
UserIndexEntry* bbs_alias_index = nullptr;

PcFile* bbs_conf_file = nullptr;
PcFile* bbs_area_file = nullptr;
PcFile* bbs_user_file = nullptr;
PcFile* bbs_sup_file = nullptr;

bool bbs_read_failed[BBS_REC_COUNT];

namespace {

constexpr int16_t kCountMax = INT16_MAX;

// ------------------------------------------------------------ single records

// The one record of a file that holds one, read or written whole under the
// sharing rules.
enum class Transfer { Read, Write };
void transfer_single(Transfer dir, const char* path, const char* name, void* record,
                     BbsRecordId id) {
    bool reading = dir == Transfer::Read;
    if (reading) {
        bbs_read_failed[id] = true;
    } else if (bbs_read_failed[id]) {
        // What memory holds is not the file's record; writing it would
        // overwrite the file with it.
        bbs_fail("Disk write error: ", name);
        return;
    }
    PcFile* f = bbs_open_shared(path, "r+b", PC_SH_DENYNO);
    if (!f) {
        bbs_fail_open(name, path);
        return;
    }
    size_t n = reading ? bbs_read_records(record, BBS_RECORD_SIZE, 1, f)
                       : bbs_write_records(record, BBS_RECORD_SIZE, 1, f);
    pc_fclose(f);
    if (reading) bbs_read_failed[id] = n != 1;
    if (n != 1) bbs_fail(reading ? "Disk read error: " : "Disk write error: ", name);
}

// ------------------------------------------------------------ user files

void open_mwork(PcFile** slot, const char* name) {
    char rel[32];
    snprintf(rel, sizeof rel, "MWORK\\%s", name);
    bbs_open_or_create(slot, rel, name);
}

// Records in an open file; a count past the 16-bit range is refused rather
// than wrapped into a negative one.
int16_t count_records(PcFile* f, long size, const char* too_many) {
    if (!f) return 0;
    long length = pc_filelength(f);
    long n = length > 0 ? length / size : 0;
    if (n > kCountMax) {
        bbs_fail(too_many);
        return 0;
    }
    return int16_t(n);
}

void* reserve(size_t bytes) {
    void* p = malloc(bytes);
    if (!p) bbs_fail("Not enough memory!");
    return p;
}

template <typename T>
void release(T** p) {
    free(*p);
    *p = nullptr;
}

void release_blocks() {
    release(&bbs_sup_confs);
    release(&bbs_sup_areas);
    release(&bbs_user_index);
    release(&bbs_alias_index);
}

// Loads a whole user index into its block: one entry per user.
void load_index(const char* name, UserIndexEntry* block) {
    PcFile* f = nullptr;
    open_mwork(&f, name);
    if (!f) return;
    size_t n =
        block ? bbs_read_records(block, sizeof(UserIndexEntry), size_t(bbs_user_count), f) : 0;
    pc_fclose(f);
    if (n != size_t(bbs_user_count)) bbs_fail("Disk read error: ", name);
}

}  // namespace

// ------------------------------------------------------------ single records

void bbs_read_sysdat1() {
    char path[BBS_PATH_SIZE];
    bbs_read_failed[BBS_REC_SYSDAT1] = true;
    if (bbs_build_path(path, bbs_dir, "SYSDAT1.DAT"))
        transfer_single(Transfer::Read, path, "SYSDAT1.DAT", &bbs_sysdat1, BBS_REC_SYSDAT1);
}

void bbs_write_sysdat1() {
    char path[BBS_PATH_SIZE];
    if (bbs_build_path(path, bbs_dir, "SYSDAT1.DAT"))
        transfer_single(Transfer::Write, path, "SYSDAT1.DAT", &bbs_sysdat1, BBS_REC_SYSDAT1);
}

void bbs_read_sysdat2() {
    transfer_single(Transfer::Read, "SYSDAT2.DAT", "SYSDAT2.DAT", &bbs_sysdat2, BBS_REC_SYSDAT2);
}
void bbs_write_sysdat2() {
    transfer_single(Transfer::Write, "SYSDAT2.DAT", "SYSDAT2.DAT", &bbs_sysdat2, BBS_REC_SYSDAT2);
}
void bbs_read_node() {
    transfer_single(Transfer::Read, "NODE.DAT", "NODE.DAT", &bbs_node, BBS_REC_NODE);
}
void bbs_write_node() {
    transfer_single(Transfer::Write, "NODE.DAT", "NODE.DAT", &bbs_node, BBS_REC_NODE);
}

void bbs_read_doors_tmp(const char* dir) {
    char path[BBS_PATH_SIZE];
    bbs_read_failed[BBS_REC_DOORS_TMP] = true;
    if (bbs_build_path(path, dir, "DOORS.TMP"))
        transfer_single(Transfer::Read, path, "DOORS.TMP", &bbs_doors_tmp, BBS_REC_DOORS_TMP);
}

void bbs_write_doors_tmp(const char* dir) {
    char path[BBS_PATH_SIZE];
    if (bbs_build_path(path, dir, "DOORS.TMP"))
        transfer_single(Transfer::Write, path, "DOORS.TMP", &bbs_doors_tmp, BBS_REC_DOORS_TMP);
}

// ------------------------------------------------------------ user files

void bbs_close_stream(PcFile** f) {
    if (*f) pc_fclose(*f);
    *f = nullptr;
}

void bbs_open_or_create(PcFile** slot, const char* rel, const char* name) {
    bbs_close_stream(slot);
    char path[BBS_PATH_SIZE];
    if (!bbs_build_path(path, bbs_dir, rel)) return;
    PcFile* f = bbs_open_shared(path, "r+b", PC_SH_DENYNO);
    // "w+b" empties a file: only one that is not there is created.
    if (!f && !pc_file_exists(path)) f = bbs_open_shared(path, "w+b", PC_SH_DENYNO);
    if (!f) bbs_fail_open(name, path);
    *slot = f;
}

void bbs_open_confs() {
    open_mwork(&bbs_conf_file, "MCONF.DAT");
}
void bbs_open_areas() {
    open_mwork(&bbs_area_file, "FAREA.DAT");
}
void bbs_open_users() {
    open_mwork(&bbs_user_file, "USERS.DAT");
}
void bbs_open_sup() {
    open_mwork(&bbs_sup_file, "USERS.SUP");
}

int16_t bbs_count_confs() {
    return count_records(bbs_conf_file, sizeof(ConfRecord), "Too many conferences in MCONF.DAT");
}
int16_t bbs_count_areas() {
    return count_records(bbs_area_file, sizeof(FileAreaRecord), "Too many file areas in FAREA.DAT");
}
int16_t bbs_count_users() {
    return count_records(bbs_user_file, sizeof(UserRecord), "Too many users in USERS.DAT");
}

// ------------------------------------------------------------ start and end

void bbs_data_init() {
    // Every path below is built in a fixed buffer; a longer directory is
    // refused here, before any file is touched.
    if (strnlen(bbs_dir, BBS_DIR_SIZE) > size_t(BBS_DIR_MAX)) {
        bbs_error_handler("BBS directory name too long: %.*s", BBS_DIR_SIZE - 1, bbs_dir);
        return;
    }
    bbs_detect_share();
    bbs_read_sysdat1();

    bbs_open_confs();
    bbs_conf_count = bbs_count_confs();
    bbs_close_stream(&bbs_conf_file);
    bbs_open_areas();
    bbs_area_count = bbs_count_areas();
    bbs_close_stream(&bbs_area_file);

    long sup = 10L * bbs_conf_count + 2L * bbs_area_count;
    if (sup > kCountMax) {
        bbs_fail("Too many conferences and file areas for USERS.SUP");
        bbs_conf_count = bbs_area_count = 0;
        sup = 0;
    }
    bbs_sup_size = int16_t(sup);
    if (bbs_conf_count)
        bbs_sup_confs =
            static_cast<SupConfEntry*>(reserve(sizeof(SupConfEntry) * size_t(bbs_conf_count)));
    if (bbs_area_count)
        bbs_sup_areas =
            static_cast<uint8_t*>(reserve(size_t(BBS_SUP_AREA_SIZE) * size_t(bbs_area_count)));

    bbs_open_users();
    bbs_user_count = bbs_count_users();
    if (bbs_user_count) {
        size_t bytes = sizeof(UserIndexEntry) * size_t(bbs_user_count);
        bbs_user_index = static_cast<UserIndexEntry*>(reserve(bytes));
        if (bbs_sysdat1.aliases) bbs_alias_index = static_cast<UserIndexEntry*>(reserve(bytes));
        load_index("USERS.IDX", bbs_user_index);
        if (bbs_sysdat1.aliases) load_index("ALIAS.IDX", bbs_alias_index);
    }
    bbs_open_sup();
    pc_atexit(bbs_data_exit);
}

namespace {

void forget_streams() {
    bbs_conf_file = bbs_area_file = bbs_user_file = bbs_sup_file = nullptr;
    bbs_ptr_file = bbs_idx_file = bbs_txt_file = nullptr;
}

}  // namespace

void bbs_data_exit() {
    // Every buffered stream of the program, the library's among them; the
    // standard streams and the page door's own stay open.
    pc_fcloseall();
    forget_streams();
    release_blocks();
}

void bbs_reset() {
    release_blocks();
    // The streams of an earlier run belong to the machine, which closes them
    // at its power-on; here they are only forgotten.
    forget_streams();
    memset(bbs_dir, 0, sizeof bbs_dir);
    bbs_sysdat1 = {};
    bbs_sysdat2 = {};
    bbs_node = {};
    bbs_doors_tmp = {};
    bbs_conf = {};
    bbs_msg_ptr = {};
    bbs_msg_idx = {};
    bbs_area = {};
    bbs_user = {};
    bbs_conf_count = bbs_area_count = bbs_user_count = bbs_sup_size = 0;
    memset(bbs_read_failed, 0, sizeof bbs_read_failed);
    bbs_share_loaded = 0;
    bbs_error_handler = bbs_fatal;
    bbs_wait_attempts = BBS_WAIT_ATTEMPTS;
    bbs_wait_pause_ms = BBS_WAIT_PAUSE_MS;
    bbs_wait_hook = nullptr;
}
