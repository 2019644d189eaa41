/*
 * Writes a small BBS tree whose every byte can be computed again, so a test can compare what the
 * library read or changed with bbs_layout_record. Records start as bbs_pattern bytes, get
 * little-endian numbers patched in at fixed offsets, and are joined into files by
 * bbs_write_layout. Beside that stand a lock holder, an error handler that collects into
 * bbs_test_errors, and a host that really sleeps. A fixture's calls go in order: SetUp makes the
 * scratch directory, write_bbs fills it, and enter_node needs the node1 directory that write_bbs
 * made.
 */
#include "support/bbs_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>

std::string bbs_pattern(size_t size, uint8_t seed) {
    std::string s(size, '\0');
    // The sum wraps at 256: seed 250 gives 250, 1, 8. Since 7 is odd, 256 bytes in a row all
    // differ, which makes a read at a wrong offset show.
    for (size_t i = 0; i < size; ++i) s[i] = char(uint8_t(seed + i * 7));
    return s;
}

void bbs_put16(std::string* s, size_t offset, uint16_t v) {
    (*s)[offset] = char(v & 0xFF);
    (*s)[offset + 1] = char(v >> 8);
}

void bbs_put32(std::string* s, size_t offset, uint32_t v) {
    // The low word goes first, so alias key 0x80000001 is stored as 01 00 00 80.
    bbs_put16(s, offset, uint16_t(v & 0xFFFF));
    bbs_put16(s, offset + 2, uint16_t(v >> 16));
}

uint16_t bbs_get16(const std::string& s, size_t offset) {
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended over the other
    // half.
    return uint16_t(uint8_t(s[offset]) | uint8_t(s[offset + 1]) << 8);
}

uint32_t bbs_get32(const std::string& s, size_t offset) {
    // The high word is made unsigned before the shift; as a plain int, 0x8000 would be shifted
    // into the sign bit.
    return bbs_get16(s, offset) | uint32_t(bbs_get16(s, offset + 2)) << 16;
}

uint32_t bbs_layout_user_key(int n) {
    return uint32_t(n) * 1000u;
}
uint32_t bbs_layout_alias_key(int n) {
    return 0x80000000u + uint32_t(n);
}

// The seed depends on the file and, for files with many records, on n, so neighbouring records
// differ. Files with a single record ignore n, and an unknown name gives an empty string.
std::string bbs_layout_record(const std::string& file, int n, const BbsLayout& layout) {
    if (file == "SYSDAT1.DAT") {
        std::string r = bbs_pattern(256, 1);
        bbs_put16(&r, 157, layout.aliases ? 1 : 0);
        return r;
    }
    if (file == "SYSDAT2.DAT") {
        std::string r = bbs_pattern(256, 2);
        // Three bytes take in the terminating zero, which ends the name before the pattern bytes
        // that follow.
        memcpy(r.data(), "..", 3);
        return r;
    }
    if (file == "NODE.DAT") {
        std::string r = bbs_pattern(256, 3);
        bbs_put16(&r, 115, uint16_t(layout.sysop_available));
        return r;
    }
    if (file == "DOORS.TMP") {
        std::string r = bbs_pattern(256, 4);
        bbs_put16(&r, 30, 0);
        return r;
    }
    if (file == "MCONF.DAT") return bbs_pattern(256, uint8_t(10 + n));
    if (file == "FAREA.DAT") return bbs_pattern(1280, uint8_t(30 + n));
    if (file == "USERS.DAT") {
        std::string r = bbs_pattern(256, uint8_t(50 + n));
        bbs_put32(&r, 181, uint32_t(10 * n));
        return r;
    }
    if (file == "USERS.SUP") {
        std::string r;
        // One 10-byte entry per conference, its last word 100 x n + c: user 2 in conference 3 has
        // 203. Two bytes per file area follow, so the record length depends on the layout; the
        // defaults give 3 x 10 + 2 x 2 = 34.
        for (int c = 1; c <= layout.confs; ++c) {
            std::string e = bbs_pattern(10, uint8_t(n * 16 + c));
            bbs_put16(&e, 8, uint16_t(100 * n + c));
            r += e;
        }
        return r + bbs_pattern(2 * size_t(layout.areas), uint8_t(200 + n));
    }
    return "";
}

namespace {

void write_host_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the function returns.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string index_bytes(int users, uint32_t (*key)(int)) {
    std::string s;
    for (int n = 1; n <= users; ++n) {
        // An entry is a 32-bit key and a 16-bit record number: user 2 becomes D0 07 00 00 02 00.
        // Both key functions grow with n, so the entries come out in ascending key order.
        std::string e(6, '\0');
        bbs_put32(&e, 0, key(n));
        bbs_put16(&e, 4, uint16_t(n));
        s += e;
    }
    return s;
}

}  // namespace

void bbs_write_layout(const std::string& root, const BbsLayout& layout) {
    namespace fs = std::filesystem;
    fs::path r(root);
    auto records = [&](const char* file, int count) {
        std::string s;
        for (int n = 1; n <= count; ++n) s += bbs_layout_record(file, n, layout);
        return s;
    };
    write_host_file(r / "SYSDAT1.DAT", bbs_layout_record("SYSDAT1.DAT", 1, layout));
    write_host_file(r / "MWORK" / "MCONF.DAT", records("MCONF.DAT", layout.confs));
    write_host_file(r / "MWORK" / "FAREA.DAT", records("FAREA.DAT", layout.areas));
    write_host_file(r / "MWORK" / "USERS.DAT", records("USERS.DAT", layout.users));
    write_host_file(r / "MWORK" / "USERS.SUP", records("USERS.SUP", layout.users));
    write_host_file(r / "MWORK" / "USERS.IDX", index_bytes(layout.users, bbs_layout_user_key));
    if (layout.aliases)
        write_host_file(r / "MWORK" / "ALIAS.IDX", index_bytes(layout.users, bbs_layout_alias_key));
    write_host_file(r / "node1" / "SYSDAT2.DAT", bbs_layout_record("SYSDAT2.DAT", 1, layout));
    write_host_file(r / "node1" / "NODE.DAT", bbs_layout_record("NODE.DAT", 1, layout));
    write_host_file(r / "node1" / "NWORK" / "DOORS.TMP", bbs_layout_record("DOORS.TMP", 1, layout));
}

// ------------------------------------------------------------ locks

HeldRegion::HeldRegion(const std::string& host_path, long offset, long length) {
    fd_ = open(host_path.c_str(), O_RDWR);
    if (fd_ < 0) return;
    struct flock fl;
    // Clearing the structure also zeroes l_pid, which Linux demands for the lock command below.
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    // An open-file-description lock conflicts with other opens even inside this process, which an
    // ordinary fcntl lock would not. The call does not wait; if the range is taken, the file is
    // closed and held() is false.
    if (fcntl(fd_, F_OFD_SETLK, &fl) != 0) release();
}

HeldRegion::~HeldRegion() {
    release();
}

void HeldRegion::release() {
    // Closing the descriptor drops the lock. The -1 makes a second release, such as the
    // destructor's, do nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// ------------------------------------------------------------ errors

std::vector<std::string> bbs_test_errors;

namespace {

void keep_error(const char* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    // Messages longer than 1023 characters are cut to fit the buffer.
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    bbs_test_errors.push_back(buffer);
}

}  // namespace

void bbs_test_keep_errors() {
    bbs_test_errors.clear();
    bbs_error_handler = keep_error;
}

// ------------------------------------------------------------ fixture

void BbsTest::SetUp() {
    SimPcTest::SetUp();  // the library is back at power-on too
    bbs_test_errors.clear();
}

void BbsTest::write_bbs() {
    bbs_write_layout(dir + "/bbs", layout);
}

void BbsTest::enter_node() {
    ASSERT_EQ(chdir((dir + "/bbs/node1").c_str()), 0);
}

// ------------------------------------------------------------ real time

int64_t RealTimeHost::now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealTimeHost::wait(int64_t max_us) {
    // usleep takes an unsigned count, so a negative wait would turn into a very long one.
    if (max_us < 0) max_us = 0;
    int64_t start = now_us();
    usleep(useconds_t(max_us));
    // The measured time is added, not the requested one, as a sleep can overrun or be cut short by
    // a signal.
    total_waited_us += now_us() - start;
    ++waits;
}
