// A simulated PC for tests: a fresh SimHost, the machine powered on, every
// module back to its power-on state, and a scratch directory as the current
// directory (and drive C:) that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_sim.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

class SimPcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the scratch directory (binary, exactly these bytes).
    void write_file(const std::string& relative, const std::string& bytes);
    std::string read_file(const std::string& relative);
    bool file_exists(const std::string& relative);
    // The screen cell's character and attribute, row and column from 1.
    uint8_t cell_char(int row, int col);
    uint8_t cell_attr(int row, int col);
    // The characters of a row from column `col` on, `n` of them.
    std::string row_text(int row, int col = 1, int n = 80);
    std::string cwd();

    SimHost host;
    std::string dir;  // the scratch directory (host path)

private:
    std::string start_dir_;
};

// Runs the statement and expects the program to end with the code.
#define EXPECT_PROGRAM_EXIT(statement, expected_code)                          \
    do {                                                                       \
        bool ended_ = false;                                                   \
        try {                                                                  \
            statement;                                                         \
        } catch (const SimExit& e_) {                                          \
            ended_ = true;                                                     \
            EXPECT_EQ(e_.code, (expected_code)) << "exit code of " #statement; \
        }                                                                      \
        EXPECT_TRUE(ended_) << #statement " did not end the program";          \
    } while (0)
