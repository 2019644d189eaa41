// The BBS's binary records, byte for byte as they lie on disk: packed,
// little-endian, fixed sizes. Numbers are held as little-endian byte arrays
// (BbsLe), so a record has no padding and reads the same on any host; a
// record is always moved whole, and bytes the library does not use are
// carried unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A little-endian integer stored as bytes; converts to and from T.
template <typename T>
struct BbsLe {
    uint8_t bytes[sizeof(T)];

    operator T() const {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (size_t i = sizeof(T); i-- > 0;) v = U((uint64_t(v) << 8) | bytes[i]);
        return T(v);
    }
    BbsLe& operator=(T value) {
        using U = std::make_unsigned_t<T>;
        U v = U(value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = uint8_t(v & 0xFF);
            v = U(uint64_t(v) >> 8);
        }
        return *this;
    }
};
using BbsI16 = BbsLe<int16_t>;
using BbsU16 = BbsLe<uint16_t>;
using BbsI32 = BbsLe<int32_t>;
using BbsU32 = BbsLe<uint32_t>;

// ------------------------------------------------------ system, node, doors

constexpr int BBS_RECORD_SIZE = 256;

// SYSDAT1.DAT in the BBS main directory.
struct SysDat1Record {
    uint8_t opaque_0[157];
    BbsU16 aliases;  // nonzero: ALIAS.IDX is kept beside USERS.IDX
    uint8_t opaque_159[97];
};

// SYSDAT2.DAT in the node directory: the BBS main directory as a
// zero-terminated text (no trailing backslash) at the start; the bytes after
// its zero are opaque.
struct SysDat2Record {
    char bbs_dir[256];
};

// NODE.DAT in the node directory.
struct NodeRecord {
    uint8_t opaque_0[115];
    BbsI16 sysop_available;  // 1: the sysop may be paged at once
    uint8_t opaque_117[139];
};

// DOORS.TMP in the node's work directory.
struct DoorsTmpRecord {
    uint8_t opaque_0[30];
    BbsI16 door_flag;  // set to 1 by the page door on every run
    uint8_t opaque_32[224];
};

// ------------------------------------------------------ users, message bases

struct ConfRecord {  // MCONF.DAT
    uint8_t opaque_0[256];
};

struct MsgPtrRecord {  // M####.PTR
    uint8_t opaque_0[239];
};

struct MsgIdxRecord {  // M####.IDX, ascending by msg_number
    uint8_t opaque_0[8];
    BbsI32 msg_number;
    uint8_t opaque_12[4];
};

struct FileAreaRecord {  // FAREA.DAT
    uint8_t opaque_0[1280];
};

struct UserRecord {  // USERS.DAT
    uint8_t opaque_0[181];
    BbsU32 counter;
    uint8_t opaque_185[71];
};

struct UserIndexEntry {  // USERS.IDX and ALIAS.IDX, ascending by key (unsigned)
    BbsU32 key;
    BbsU16 record_number;  // in USERS.DAT and USERS.SUP, from 1
};

// One conference's part of a USERS.SUP record; the record is one of these per
// conference, then 2 opaque bytes per file area.
struct SupConfEntry {
    uint8_t opaque_0[8];
    BbsU16 counter;
};
constexpr int BBS_SUP_AREA_SIZE = 2;

// The layouts are the files' own: sizes and offsets are fixed.
static_assert(sizeof(BbsI16) == 2 && alignof(BbsI16) == 1);
static_assert(sizeof(BbsU32) == 4 && alignof(BbsU32) == 1);
static_assert(sizeof(SysDat1Record) == 256 && offsetof(SysDat1Record, aliases) == 157);
static_assert(sizeof(SysDat2Record) == 256);
static_assert(sizeof(NodeRecord) == 256 && offsetof(NodeRecord, sysop_available) == 115);
static_assert(sizeof(DoorsTmpRecord) == 256 && offsetof(DoorsTmpRecord, door_flag) == 30);
static_assert(sizeof(ConfRecord) == 256);
static_assert(sizeof(MsgPtrRecord) == 239);
static_assert(sizeof(MsgIdxRecord) == 16 && offsetof(MsgIdxRecord, msg_number) == 8);
static_assert(sizeof(FileAreaRecord) == 1280);
static_assert(sizeof(UserRecord) == 256 && offsetof(UserRecord, counter) == 181);
static_assert(sizeof(UserIndexEntry) == 6 && offsetof(UserIndexEntry, record_number) == 4);
static_assert(sizeof(SupConfEntry) == 10 && offsetof(SupConfEntry, counter) == 8);
static_assert(std::is_trivially_copyable_v<UserRecord> && std::is_standard_layout_v<UserRecord>);
