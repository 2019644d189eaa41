// Drop-file tests: the caller's fields of DoorSession as one comparable
// value, and a scratch node directory C:\BBS\NODE1\ that holds the files in
// lower case, as BBSes on Linux write them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/sim_fixture.h"

// The fields a drop-file reader may set; the defaults are the record's
// initial values, so a case names only what its file changes.
struct DropSession {
    std::string user_name{}, alias{}, location{}, phone{};
    int ansi = 1, security_level = 0, time_limit = 60, node = 1, error_correcting = 0;
    long baud_rate = 0;
    int com_port = 0;
    bool operator==(const DropSession&) const = default;
};
void PrintTo(const DropSession& s, std::ostream* os);
DropSession drop_session_now();

class DropFileTest : public SimPcTest {
protected:
    void SetUp() override;
    // Back to the initial record with dropfile_dir set as door_read_config
    // leaves it (upper case, ending in a backslash).
    void fresh_session();
    // Writes the drop file's lines, each ended with `eol`; the last one is
    // left without a line end when `last_eol` is false.
    void write_lines(const std::string& name, const std::vector<std::string>& lines,
                     const std::string& eol = "\r\n", bool last_eol = true);
    void write_drop(const std::string& name, const std::string& bytes);

    static constexpr const char* kDir = "C:\\BBS\\NODE1\\";
    static constexpr const char* kHostDir = "bbs/node1/";
};
