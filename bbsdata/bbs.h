// The BBS data-file library: shared record files under region locks, the
// system, node and door-exchange records, and the user and message-base
// files. Every file is reached through the virtual PC (platform/pc.h) by its
// DOS name; every failure goes to bbs_error_handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsdata/bbs_records.h"
#include "platform/pc.h"

// ================================================= shared record file access

// Whether DOS file sharing is loaded; region locks are taken only when 1.
extern int16_t bbs_share_loaded;

// The error function: a format text and its arguments, as printf takes them.
// It is not expected to return. bbs_fatal is the default.
using BbsErrorHandler = void (*)(const char* format, ...);
extern BbsErrorHandler bbs_error_handler;

// Prints the formatted message on the local console as it is (no line break)
// and ends the program with exit code 1.
[[noreturn]] void bbs_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How long the library waits for a busy file or region: this many attempts,
// with a pause of this many milliseconds after each failed one. Only tests
// change them; bbs_reset puts them back.
constexpr int BBS_WAIT_ATTEMPTS = 60;
constexpr unsigned BBS_WAIT_PAUSE_MS = 1000;
extern int bbs_wait_attempts;
extern unsigned bbs_wait_pause_ms;
// Run several times a second while the library waits for another node (the
// door's carrier watch); null for none. bbs_reset clears it.
extern void (*bbs_wait_hook)();

void bbs_detect_share();
// Opens a file in a sharing mode, waiting while another process holds it
// (PC_ESHARE); null when it stays held or fails otherwise (no access, not
// found, no free handle), pc_errno telling which.
PcFile* bbs_open_shared(const char* name, const char* mode, int share);
// Moves count records at the stream's position under a lock of exactly their
// bytes; returns the whole records moved, 0 when the region stayed locked.
size_t bbs_read_records(void* buffer, size_t size, size_t count, PcFile* f);
size_t bbs_write_records(const void* buffer, size_t size, size_t count, PcFile* f);

// Whole-file locked operations: the lock covers offset 0 to the file's length.
int bbs_getc_locked(PcFile* f);
int bbs_putc_locked(int c, PcFile* f);
char* bbs_gets_locked(char* buffer, int size, PcFile* f);
int bbs_puts_locked(const char* text, PcFile* f);
// Reads up to a zero byte, the end of the file or max_length characters; the
// buffer needs max_length + 1 bytes.
char* bbs_read_zstring_locked(char* buffer, int max_length, PcFile* f);

// directory + "\" (unless it ends in one) + name; an empty directory gives
// "\name". Null, with the buffer emptied, when the result does not fit.
char* bbs_make_path(char* out, size_t size, const char* dir, const char* name);
int bbs_fprintf(PcFile* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void bbs_strip_newline(char* s);
void bbs_trim_blanks(char* s);
char* bbs_capitalize_words(char* s);

// ================================================= system, node and doors

// Paths are built in buffers of this size, so the BBS main directory may hold
// at most 65 characters (the longest name below it takes 16).
constexpr int BBS_PATH_SIZE = 82;
constexpr int BBS_DIR_MAX = BBS_PATH_SIZE - 1 - 16;

// The BBS main directory, copied by the library's user from
// SysDat2Record.bbs_dir before bbs_data_init. Large enough for any text of
// that record; bbs_data_init refuses one longer than BBS_DIR_MAX.
constexpr int BBS_DIR_SIZE = 256;
extern char bbs_dir[BBS_DIR_SIZE];

extern SysDat1Record bbs_sysdat1;
extern SysDat2Record bbs_sysdat2;
extern NodeRecord bbs_node;
extern DoorsTmpRecord bbs_doors_tmp;

// Taken once by bbs_data_init.
extern int16_t bbs_conf_count;
extern int16_t bbs_area_count;
extern int16_t bbs_user_count;
extern int16_t bbs_sup_size;  // 10 x conferences + 2 x file areas

extern SupConfEntry* bbs_sup_confs;      // bbs_conf_count entries, or null
extern uint8_t* bbs_sup_areas;           // 2 x bbs_area_count bytes, or null
extern UserIndexEntry* bbs_user_index;   // USERS.IDX, bbs_user_count entries, or null
extern UserIndexEntry* bbs_alias_index;  // ALIAS.IDX when aliases are kept, or null

extern PcFile* bbs_conf_file;
extern PcFile* bbs_area_file;
extern PcFile* bbs_user_file;  // open from bbs_data_init to the end
extern PcFile* bbs_sup_file;   // likewise

void bbs_data_init();
void bbs_data_exit();

void bbs_read_sysdat1();
void bbs_write_sysdat1();
void bbs_read_sysdat2();
void bbs_write_sysdat2();
void bbs_read_node();
void bbs_write_node();
void bbs_read_doors_tmp(const char* dir);
void bbs_write_doors_tmp(const char* dir);

void bbs_open_confs();
void bbs_open_areas();
void bbs_open_users();
void bbs_open_sup();
int16_t bbs_count_confs();
int16_t bbs_count_areas();
int16_t bbs_count_users();

// Back to power-on: records and counts zero, blocks released, streams
// forgotten (the machine's power-on closes the files of an earlier run),
// the default error function and waits. For running the door more than once
// in one process.
void bbs_reset();

// ================================================= users and message bases

extern ConfRecord bbs_conf;
extern MsgPtrRecord bbs_msg_ptr;
extern MsgIdxRecord bbs_msg_idx;
extern FileAreaRecord bbs_area;
extern UserRecord bbs_user;

// One conference's message files at a time.
extern PcFile* bbs_ptr_file;
extern PcFile* bbs_idx_file;
extern PcFile* bbs_txt_file;

void bbs_open_msg_ptr(int16_t conference);
void bbs_open_msg_idx(int16_t conference);
void bbs_open_msg_txt(int16_t conference);

// Record numbers count from 1.
void bbs_read_conf(int32_t n);
int bbs_write_conf(int32_t n);
void bbs_read_msg_ptr(int32_t n);
int bbs_write_msg_ptr(int32_t n);
void bbs_read_msg_idx(int32_t n);
int bbs_write_msg_idx(int32_t n);
void bbs_read_area(int32_t n);
int bbs_write_area(int32_t n);
void bbs_read_user(int32_t n);
void bbs_write_user(int32_t n);
void bbs_read_sup(int32_t n);
int bbs_write_sup(int32_t n);

int32_t bbs_count_msg_ptrs();
int32_t bbs_count_msg_idx();

// Position (from 1) in the open IDX file of the message, or -1.
int32_t bbs_find_msg(int32_t msg_number);
// Position of the first message numbered at least msg_number, or -1.
int32_t bbs_find_msg_from(int32_t msg_number);
// The record number of the entry with the key among bbs_user_count entries,
// or -1.
int32_t bbs_index_search(const UserIndexEntry* index, uint32_t key);
int32_t bbs_find_user(uint32_t key);
// Adds 1 to the first user's counter and to the second user's counter in
// the conference; -1 when the second user is not found.
int bbs_bump_counters(uint32_t first_key, uint32_t second_key, int16_t conference);
