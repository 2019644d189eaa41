/*
 * Puts each test in a scratch directory of its own on a newly powered-on machine, and reads
 * results back from files and text-mode video memory. File helpers start from dir, not the current
 * directory, so they still work after a test changes directory.
 */
#include "support/sim_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/page.h"

void SimPcTest::SetUp() {
    char buf[4096];
    start_dir_ = getcwd(buf, sizeof buf) ? buf : "/";
    char tmpl[] = "/tmp/yarrow-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir = d;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    pc_config() = MachineConfig{};
    // Drives count from A: as 0, so 2 is C:.
    pc_config().drive_root[2] = dir;
    pc_power_on(&host);
    page_reset_modules();
}

void SimPcTest::TearDown() {
    // The directory is left before it is deleted.
    if (chdir(start_dir_.c_str()) != 0) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void SimPcTest::write_file(const std::string& relative, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(dir) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string SimPcTest::read_file(const std::string& relative) {
    // A missing file reads as an empty string; file_exists tells the two apart.
    std::ifstream in(std::filesystem::path(dir) / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SimPcTest::file_exists(const std::string& relative) {
    return std::filesystem::exists(std::filesystem::path(dir) / relative);
}

uint8_t SimPcTest::cell_char(int row, int col) {
    // A row is 80 two-byte cells, character first: row 2, column 3 is at 160 + 4 = 164, its
    // attribute at 165.
    return pc_video_memory(0xB800)[(row - 1) * 160 + (col - 1) * 2];
}

uint8_t SimPcTest::cell_attr(int row, int col) {
    return pc_video_memory(0xB800)[(row - 1) * 160 + (col - 1) * 2 + 1];
}

std::string SimPcTest::row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n && c <= 80; ++c) s += char(cell_char(row, c));
    return s;
}

std::string SimPcTest::cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}
