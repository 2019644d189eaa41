// The user and message-base files: records by number, the binary searches
// over a conference's message index and the in-memory user indexes, and the
// counter update.
#include <cstdint>
#include <cstdio>

#include "bbsdata/bbs.h"
#include "bbsdata/bbs_internal.h"

ConfRecord bbs_conf;
MsgPtrRecord bbs_msg_ptr;
MsgIdxRecord bbs_msg_idx;
FileAreaRecord bbs_area;
UserRecord bbs_user;

PcFile* bbs_ptr_file = nullptr;
PcFile* bbs_idx_file = nullptr;
PcFile* bbs_txt_file = nullptr;

namespace {

// Record n (from 1) starts at (n - 1) x size; an offset outside the 32-bit
// file range is a failed seek, never a wrapped one.
bool seek_record(PcFile* f, int32_t n, size_t size) {
    if (!f) return false;
    int64_t offset = (int64_t(n) - 1) * int64_t(size);
    if (offset < 0 || offset > INT32_MAX) return false;
    return pc_fseek(f, long(offset), SEEK_SET) == 0;
}

// The record files read and written record by record, one row each: the
// stream, the record in memory and the messages of a failed transfer.
struct RecordFile {
    PcFile* const* file;
    void* record;
    size_t size;
    BbsRecordId id;
    const char* read_message;
    const char* short_message;  // the record could not be read whole
    const char* write_message;
    bool check_write_count;  // a short write is reported too
};

enum RecordFileIndex { CONF, MSG_PTR, MSG_IDX, AREA, USER };
const RecordFile kRecordFiles[] = {
    {&bbs_conf_file, &bbs_conf, sizeof bbs_conf, BBS_REC_CONF, "Disk read error: MCONF.DAT",
     "Disk read error: MCONF.DAT", "Disk write error: MCONF.DAT", false},
    {&bbs_ptr_file, &bbs_msg_ptr, sizeof bbs_msg_ptr, BBS_REC_MSG_PTR,
     "Disk read error: Conference PTR file", "Disk read error: Conferece PTR file",
     "Disk write error: Conference PTR file", false},
    {&bbs_idx_file, &bbs_msg_idx, sizeof bbs_msg_idx, BBS_REC_MSG_IDX,
     "Disk read error: Conference IDX file", "Disk read error: Conference IDX file",
     "Disk write error: Conference IDX file", false},
    {&bbs_area_file, &bbs_area, sizeof bbs_area, BBS_REC_AREA, "Disk read error: FAREA.DAT",
     "Disk read error: FAREA.DAT", "Disk write error: FAREA.DAT", false},
    {&bbs_user_file, &bbs_user, sizeof bbs_user, BBS_REC_USER, "Disk read error: USERS.DAT",
     "Disk read error: USERS.DAT", "Disk write error: USERS.DAT", true},
};

void read_record(RecordFileIndex which, int32_t n) {
    const RecordFile& r = kRecordFiles[which];
    bbs_read_failed[r.id] = true;
    if (!seek_record(*r.file, n, r.size)) {
        bbs_fail(r.read_message);
        return;
    }
    if (bbs_read_records(r.record, r.size, 1, *r.file) != 1) {
        bbs_fail(r.short_message);
        return;
    }
    bbs_read_failed[r.id] = false;
}

// Only a seek failure is reported, unless the count is to be checked too.
int write_record(RecordFileIndex which, int32_t n) {
    const RecordFile& r = kRecordFiles[which];
    if (bbs_read_failed[r.id] || !seek_record(*r.file, n, r.size)) {
        bbs_fail(r.write_message);
        return 0;
    }
    int written = int(bbs_write_records(r.record, r.size, 1, *r.file));
    if (r.check_write_count && written != 1) bbs_fail(r.write_message);
    return written;
}

void open_conf_file(PcFile** slot, int16_t conference, const char* ext, const char* name) {
    char rel[32];
    snprintf(rel, sizeof rel, "MWORK\\M%04d.%s", conference, ext);
    bbs_open_or_create(slot, rel, name);
}

int32_t count_in(PcFile* f, long size) {
    if (!f) return 0;
    long length = pc_filelength(f);
    return length > 0 ? int32_t(length / size) : 0;
}

// Reads IDX record n into bbs_msg_idx for a search.
bool probe_msg(int32_t n) {
    bbs_read_failed[BBS_REC_MSG_IDX] = true;
    if (!seek_record(bbs_idx_file, n, sizeof(MsgIdxRecord))) return false;
    if (bbs_read_records(&bbs_msg_idx, sizeof(MsgIdxRecord), 1, bbs_idx_file) != 1) return false;
    bbs_read_failed[BBS_REC_MSG_IDX] = false;
    return true;
}

}  // namespace

// ------------------------------------------------------------ opening

void bbs_open_msg_ptr(int16_t conference) {
    open_conf_file(&bbs_ptr_file, conference, "PTR", "Conference PTR file");
}
void bbs_open_msg_idx(int16_t conference) {
    open_conf_file(&bbs_idx_file, conference, "IDX", "Conference IDX file");
}
void bbs_open_msg_txt(int16_t conference) {
    open_conf_file(&bbs_txt_file, conference, "TXT", "Conference TXT file");
}

// ------------------------------------------------------------ records

void bbs_read_conf(int32_t n) {
    read_record(CONF, n);
}
int bbs_write_conf(int32_t n) {
    return write_record(CONF, n);
}
void bbs_read_msg_ptr(int32_t n) {
    read_record(MSG_PTR, n);
}
int bbs_write_msg_ptr(int32_t n) {
    return write_record(MSG_PTR, n);
}
void bbs_read_msg_idx(int32_t n) {
    read_record(MSG_IDX, n);
}
int bbs_write_msg_idx(int32_t n) {
    return write_record(MSG_IDX, n);
}
void bbs_read_area(int32_t n) {
    read_record(AREA, n);
}
int bbs_write_area(int32_t n) {
    return write_record(AREA, n);
}
void bbs_read_user(int32_t n) {
    read_record(USER, n);
}
void bbs_write_user(int32_t n) {
    write_record(USER, n);
}

// A USERS.SUP record moves in two locked transfers: the conference entries,
// then the file-area entries.
void bbs_read_sup(int32_t n) {
    bbs_read_failed[BBS_REC_SUP] = true;
    PcFile* f = bbs_sup_file;
    const char* message = "Disk read error: USERS.SUP";
    if (!seek_record(f, n, size_t(bbs_sup_size))) {
        bbs_fail(message);
        return;
    }
    size_t confs = size_t(bbs_conf_count), areas = size_t(bbs_area_count);
    if (confs && (!bbs_sup_confs ||
                  bbs_read_records(bbs_sup_confs, sizeof(SupConfEntry), confs, f) != confs)) {
        bbs_fail(message);
        return;
    }
    if (areas &&
        (!bbs_sup_areas || bbs_read_records(bbs_sup_areas, BBS_SUP_AREA_SIZE, areas, f) != areas)) {
        bbs_fail(message);
        return;
    }
    bbs_read_failed[BBS_REC_SUP] = false;
}

int bbs_write_sup(int32_t n) {
    PcFile* f = bbs_sup_file;
    if (bbs_read_failed[BBS_REC_SUP] || !seek_record(f, n, size_t(bbs_sup_size))) {
        bbs_fail("Disk write error: USERS.SUP");
        return 0;
    }
    int last = 0;
    if (bbs_conf_count && bbs_sup_confs) {
        last =
            int(bbs_write_records(bbs_sup_confs, sizeof(SupConfEntry), size_t(bbs_conf_count), f));
        // A failed transfer leaves the position where it was: the areas
        // would land on the conferences. The caller hears of the failure.
        if (last == 0) return 0;
    }
    if (bbs_area_count && bbs_sup_areas)
        last = int(bbs_write_records(bbs_sup_areas, BBS_SUP_AREA_SIZE, size_t(bbs_area_count), f));
    return last;
}

int32_t bbs_count_msg_ptrs() {
    return count_in(bbs_ptr_file, sizeof(MsgPtrRecord));
}
int32_t bbs_count_msg_idx() {
    return count_in(bbs_idx_file, sizeof(MsgIdxRecord));
}

// ------------------------------------------------------------ searches

int32_t bbs_find_msg(int32_t msg_number) {
    PcFile* f = bbs_idx_file;
    if (!f || pc_fseek(f, 0, SEEK_END) != 0) return -1;
    long end = pc_ftell(f);
    if (end < 0) return -1;
    int32_t low = 1, high = int32_t(end / long(sizeof(MsgIdxRecord)));
    while (high >= low) {
        int32_t middle = low + (high - low) / 2;
        if (!probe_msg(middle)) return -1;
        int32_t here = bbs_msg_idx.msg_number;
        if (msg_number >= here)
            low = middle + 1;
        else
            high = middle - 1;
        if (msg_number == here) return middle;
    }
    return -1;
}

int32_t bbs_find_msg_from(int32_t msg_number) {
    int32_t count = bbs_count_msg_idx();
    if (count <= 0) return -1;
    int32_t low = 1, high = count, last = 1;
    while (high >= low) {
        int32_t middle = low + (high - low) / 2;
        last = middle;
        if (!probe_msg(middle)) return -1;
        int32_t here = bbs_msg_idx.msg_number;
        if (msg_number == here) break;
        if (msg_number > here)
            low = middle + 1;
        else
            high = middle - 1;
    }
    // The last probe lies next to the first record that is large enough.
    for (int32_t n = last; n <= count; ++n) {
        if (!probe_msg(n)) return -1;
        if (bbs_msg_idx.msg_number >= msg_number) return n;
    }
    return -1;
}

int32_t bbs_index_search(const UserIndexEntry* index, uint32_t key) {
    if (!index) return -1;
    int32_t low = 1, high = bbs_user_count;
    while (high >= low) {
        int32_t middle = (low + high) / 2;
        const UserIndexEntry& e = index[middle - 1];
        uint32_t here = e.key;
        if (key >= here)
            low = middle + 1;
        else
            high = middle - 1;
        if (key == here) return e.record_number;
    }
    return -1;
}

int32_t bbs_find_user(uint32_t key) {
    int32_t r = bbs_index_search(bbs_user_index, key);
    if (r == -1 && bbs_sysdat1.aliases) r = bbs_index_search(bbs_alias_index, key);
    return r;
}

// ------------------------------------------------------------ update

int bbs_bump_counters(uint32_t first_key, uint32_t second_key, int16_t conference) {
    // The conference's entry must exist in the USERS.SUP record.
    if (conference < 1 || conference > bbs_conf_count || !bbs_sup_confs) return -1;
    int32_t first = bbs_find_user(first_key);
    if (first != -1) {
        bbs_read_user(first);
        if (!bbs_read_failed[BBS_REC_USER]) {
            bbs_user.counter = bbs_user.counter + 1;
            bbs_write_user(first);
        }
    }
    int32_t second = bbs_find_user(second_key);
    if (second == -1) return -1;
    bbs_read_sup(second);
    if (bbs_read_failed[BBS_REC_SUP]) return 0;
    SupConfEntry& e = bbs_sup_confs[conference - 1];
    e.counter = uint16_t(e.counter + 1);
    return bbs_write_sup(second);
}
