// Test helpers for the BBS data library: a small BBS written byte by byte
// into the scratch directory, a region held by some other open file, a
// returning error function that keeps the messages, and a host whose clock
// is real (for waits on other processes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/bbs.h"
#include "platform/host/host_sim.h"
#include "support/sim_fixture.h"

// ------------------------------------------------------------ bytes

// Recognisable bytes for the opaque parts of records: seed, seed+7, ...
std::string bbs_pattern(size_t size, uint8_t seed);
void bbs_put16(std::string* s, size_t offset, uint16_t v);
void bbs_put32(std::string* s, size_t offset, uint32_t v);
uint16_t bbs_get16(const std::string& s, size_t offset);
uint32_t bbs_get32(const std::string& s, size_t offset);

// ------------------------------------------------------------ a sample BBS

// Below `root` (a host directory): SYSDAT1.DAT, MWORK\ with the conference,
// file-area and user files, and node1\ with SYSDAT2.DAT (naming ".." as the
// BBS main directory), NODE.DAT and NWORK\DOORS.TMP.
struct BbsLayout {
    int confs = 3;
    int areas = 2;
    int users = 4;
    bool aliases = true;
    int16_t sysop_available = 1;
};

// User n (from 1): USERS.IDX key n x 1000, ALIAS.IDX key 0x80000000 + n,
// counter 10 x n; every record's other bytes from bbs_pattern.
uint32_t bbs_layout_user_key(int n);
uint32_t bbs_layout_alias_key(int n);
void bbs_write_layout(const std::string& root, const BbsLayout& layout);
// The bytes each file of the layout starts with.
std::string bbs_layout_record(const std::string& file, int n, const BbsLayout& layout);

// ------------------------------------------------------------ locks

// A byte range of a host file locked through its own open file, as another
// node would hold it.
class HeldRegion {
public:
    HeldRegion(const std::string& host_path, long offset, long length);
    ~HeldRegion();
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// ------------------------------------------------------------ errors

// An error function that returns: every message is kept in bbs_test_errors.
extern std::vector<std::string> bbs_test_errors;
void bbs_test_keep_errors();

// ------------------------------------------------------------ fixture

// A simulated PC with the BBS of `layout` below the scratch directory's bbs\;
// the node directory is made current by enter_node().
class BbsTest : public SimPcTest {
protected:
    void SetUp() override;
    // A fresh machine and scratch directory, for the next case of a table.
    void restart() {
        TearDown();
        host = SimHost();
        SetUp();
    }
    void write_bbs();
    void enter_node();
    // Runs the statement; the program's exit code, or -1 when it returned.
    template <typename F>
    int run(F f) {
        try {
            f();
        } catch (const SimExit& e) {
            return e.code;
        }
        return -1;
    }

    BbsLayout layout;
};

// The simulated host with a real monotonic clock: waits really sleep, so
// another process's lock can run out meanwhile.
class RealTimeHost : public SimHost {
public:
    int64_t now_us() override;
    void wait(int64_t max_us) override;
};
