// The output path and colour as the sysop's screen shows them, and the
// colour sequences that go to the caller.
#include <cstring>
#include <random>
#include <string>

#include "door/door.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "screen/scr.h"
#include "support/com_fixture.h"
#include "support/screen_fixture.h"

namespace {

class OutputTest : public BlankScreenTest<SimPcTest> {
protected:
    void SetUp() override {
        BlankScreenTest::SetUp();
        ComSession.baud_rate = 0;
        DoorSession.ansi = 1;
    }
    std::string sequence(int attribute) {
        char buffer[15];
        memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(ansi_color_sequence(attribute, buffer), buffer);
        return buffer;
    }
};

TEST_F(OutputTest, ColourSequencesResetThenBlinkBrightForegroundBackground) {
    EXPECT_EQ(sequence(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(sequence(0x0E), "\x1b[0;1;33;40m");
    EXPECT_EQ(sequence(15 + 16 * 9), "\x1b[0;5;1;37;44m");
    EXPECT_EQ(sequence(0x41), "\x1b[0;34;41m") << "PC blue is ANSI 4, PC red ANSI 1";
    EXPECT_EQ(sequence(0x36), "\x1b[0;33;46m") << "brown on cyan";
    for (int a = 0; a < 256; ++a) EXPECT_LE(sequence(a).size(), 14u) << a;
}

TEST_F(OutputTest, EveryAttributeSurvivesTheEmulatorsSgrFromAnyColour) {
    for (int from = 0; from < 256; ++from) {
        for (int a = 0; a < 256; ++a) {
            scr_fg = int16_t(from & 15);
            scr_bg = int16_t(from >> 4);
            char buffer[15];
            for (const char* p = ansi_color_sequence(a, buffer); *p; ++p) ansi_local_put(*p);
            if (scr_fg + 16 * scr_bg != a) {
                ADD_FAILURE() << "attribute " << a << " from " << from << " came back as "
                              << scr_fg + 16 * scr_bg;
                return;
            }
        }
    }
}

TEST_F(OutputTest, SetColourChangesTheLocalColourOnlyWithAnsi) {
    door_set_color(14, 1);
    EXPECT_EQ(scr_fg, 14);
    EXPECT_EQ(scr_bg, 1);
    door_puts("Y");
    EXPECT_EQ(cell_attr(1, 1), 0x1E);
    DoorSession.ansi = 0;
    door_set_color(4, 2);
    EXPECT_EQ(scr_fg, 14);
    EXPECT_EQ(scr_bg, 1);
    EXPECT_EQ(scr_cursor_col(), 2) << "nothing was drawn";
}

TEST_F(OutputTest, GotoPutsRowFirstAndDoesNothingWithoutAnsi) {
    door_goto_xy(33, 11);
    EXPECT_EQ(scr_cursor_row(), 11);
    EXPECT_EQ(scr_cursor_col(), 33);
    DoorSession.ansi = 0;
    door_goto_xy(5, 5);
    EXPECT_EQ(scr_cursor_row(), 11);
    EXPECT_EQ(scr_cursor_col(), 33);
    EXPECT_EQ(row_text(11), std::string(80, ' '));
}

TEST_F(OutputTest, ClearScreenClearsTheWindowAndRedrawsTheStatusBar) {
    for (int ansi : {1, 0}) {
        SCOPED_TRACE(ansi);
        DoorSession.ansi = int16_t(ansi);
        DoorSession.status_bar = 1;
        scr_fill(1, 1, 25, 80, '#', 0x1F);
        scr_cursor_move(9, 9);
        door_clear_screen();
        EXPECT_EQ(scr_cursor_row(), 1);
        EXPECT_EQ(scr_cursor_col(), 1);
        EXPECT_EQ(row_text(23), std::string(80, ' '));
        EXPECT_EQ(cell_attr(23, 80), 7);
        EXPECT_EQ(row_text(25, 33, 15), "[HOME] For Help");
        EXPECT_EQ(cell_attr(24, 1), 0x70);
    }
}

TEST_F(OutputTest, PrintfFormatsAndCutsAtTheBuffer) {
    EXPECT_EQ(door_printf("%s has %d%c", "Joe", 5, 0), 10);
    EXPECT_EQ(row_text(1, 1, 9), "Joe has 5");
    EXPECT_EQ(cell_char(1, 10), 0) << "a formatted NUL is shown like any character";
    std::string long_text(1500, 'x');
    scr_cursor_move(1, 1);
    EXPECT_EQ(door_printf("%s", long_text.c_str()), 1023);
    // 1023 characters from row 1, column 1: 12 full rows and 63 more.
    EXPECT_EQ(scr_cursor_row(), 13);
    EXPECT_EQ(scr_cursor_col(), 64);
    EXPECT_EQ(cell_char(13, 63), 'x');
    EXPECT_EQ(cell_char(13, 64), ' ');
}

TEST_F(OutputTest, LocalLineFeedReturnsAndBellStaysSilent) {
    scr_cursor_move(4, 20);
    door_put_char('\n');
    EXPECT_EQ(scr_cursor_row(), 5);
    EXPECT_EQ(scr_cursor_col(), 1);
    door_puts("\xB0\xB1");  // high characters are not taken as negative
    EXPECT_EQ(cell_char(5, 1), 0xB0);
    EXPECT_EQ(cell_char(5, 2), 0xB1);
    door_bell();
    EXPECT_EQ(host.console_out, "") << "door_bell sounds nothing locally";
    EXPECT_EQ(scr_cursor_col(), 3);
}

}  // namespace

namespace {

// A remote session: what the caller receives and what the sysop sees.
class RemoteOutputTest : public BlankScreenTest<SimComTest> {
protected:
    void SetUp() override {
        BlankScreenTest::SetUp();
        DoorSession.ansi = 1;
        DoorSession.status_bar = 1;
        open_port(1);
    }
    // What the caller received since the last look.
    std::string received() {
        pc_delay(50);  // lets the last bytes leave the UART
        std::string s = caller().sent.substr(seen_);
        seen_ = caller().sent.size();
        return s;
    }
    size_t seen_ = 0;
};

TEST_F(RemoteOutputTest, LineFeedReachesTheCallerAsLfCr) {
    door_puts("a\nb\rc");
    EXPECT_EQ(received(), "a\n\rb\rc");
    EXPECT_EQ(row_text(2, 1, 2), "c ") << "the local screen returned by itself";
    EXPECT_EQ(door_printf("%d\n", 42), 3);
    EXPECT_EQ(received(), "42\n\r");
}

// What both screens hold after some output.
struct OutputSnapshot {
    std::string video, parser, caller, console;
    int row, col, fg, bg;
    bool operator==(const OutputSnapshot&) const = default;
};

TEST_F(RemoteOutputTest, BlocksShowAndSendExactlyWhatByteByByteOutputDoes) {
    std::mt19937 rng(20261222);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    std::string mixed;
    while (mixed.size() < 20000) {
        switch (pick(0, 9)) {
            case 0:
                mixed += "\r\n";
                break;
            case 1:
                mixed += "\x1b[" + std::to_string(pick(0, 40)) + ";" + std::to_string(pick(0, 99)) +
                         "HABCD"[pick(0, 4)];
                break;
            case 2:
                mixed += "\x1b[" + std::to_string(pick(0, 47)) + "m";
                break;
            case 3:
                mixed += char("\a\b\t\n\f\r\x7f\x1b"[pick(0, 7)]);
                break;
            case 4:
                mixed += char(pick(0, 255));
                break;
            default:
                for (int n = pick(1, 200); n > 0; --n) mixed += char(pick(0x20, 0xFE));
                break;
        }
    }
    // Lines of every length up to two rows, some ended early by a CR and
    // written over: many screens' worth in each slice of a block.
    std::string lines;
    while (lines.size() < 6000) {
        lines += std::string(size_t(pick(0, 170)), char(pick('a', 'z')));
        lines += pick(0, 5) == 0 ? "\r" : "\n";
        if (pick(0, 9) == 0) lines += std::string(size_t(pick(1, 30)), '\n');
    }
    std::string every_byte;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c) every_byte += char(c);
    struct {
        const char* name;
        std::string text;
        int start_row;  // where other code left the cursor
    } cases[] = {
        {"text across column 80 and under row 23", std::string(3000, 'w'), 1},
        {"every byte value", every_byte, 1},
        {"a sequence across the blocks' slices",
         std::string(DOOR_WIRE_SLICE - 2, 'x') + "\x1b[1;31mred", 1},
        {"a line feed where its CR would end a slice",
         std::string(DOOR_WIRE_SLICE - 1, 'x') + "\nnext", 1},
        {"the cursor left in the status bar", "bar?\nno", 25},
        {"mixed output", mixed, 1},
        {"lines scrolling past, from the middle of the window", lines, 12},
        {"lines scrolling past, from the status bar", lines, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSnapshot got[2];
        for (int block = 0; block < 2; ++block) {
            fresh();
            door_status_line();
            scr_cursor_move(c.start_row, 5);
            received();
            host.console_out.clear();
            if (block)
                door_write(c.text.data(), c.text.size());
            else
                for (unsigned char b : c.text) door_put_char(b);
            const uint8_t* video = pc_video_memory(0xB800);
            got[block] = {
                std::string(reinterpret_cast<const char*>(video), 4000),
                std::string(reinterpret_cast<const char*>(&AnsiParser), sizeof AnsiParser),
                received(),
                host.console_out,
                scr_cursor_row(),
                scr_cursor_col(),
                scr_fg,
                scr_bg};
        }
        EXPECT_EQ(got[1].caller, got[0].caller);
        EXPECT_EQ(got[1].video, got[0].video);
        EXPECT_TRUE(got[1] == got[0]) << "cursor " << got[1].row << "," << got[1].col << " against "
                                      << got[0].row << "," << got[0].col;
    }
}

TEST_F(RemoteOutputTest, ColourClearAndCursorGoToBothSides) {
    door_set_color(15, 9);
    EXPECT_EQ(received(), "\x1b[0;5;1;37;44m");
    EXPECT_EQ(scr_fg, 15);
    EXPECT_EQ(scr_bg, 9);
    door_goto_xy(33, 11);
    EXPECT_EQ(received(), "\x1b[11;33H");
    EXPECT_EQ(scr_cursor_row(), 11);
    EXPECT_EQ(scr_cursor_col(), 33);
    door_clear_screen();
    EXPECT_EQ(received(), "\x1b[2J\x1b[H");
    EXPECT_EQ(scr_cursor_row(), 1);
    door_bell();
    EXPECT_EQ(received(), "\a");
    EXPECT_EQ(host.console_out, "") << "the bell is the caller's alone";
}

TEST_F(RemoteOutputTest, WithoutAnsiOnlyTheFormFeedIsSent) {
    DoorSession.ansi = 0;
    door_set_color(14, 1);
    door_goto_xy(33, 11);
    EXPECT_EQ(received(), "");
    EXPECT_EQ(scr_fg, 7);
    scr_fill(1, 1, 23, 80, '#', 7);
    door_clear_screen();
    EXPECT_EQ(received(), "\f");
    EXPECT_EQ(row_text(12), std::string(80, ' '));
    EXPECT_EQ(row_text(25, 33, 15), "[HOME] For Help");
}

TEST_F(RemoteOutputTest, ALocalSessionSendsNothingYetShowsEverything) {
    ComSession.baud_rate = 0;
    door_set_color(14, 1);
    door_goto_xy(3, 4);
    door_printf("Hi\n");
    door_bell();
    door_clear_screen();
    door_puts("X");
    EXPECT_EQ(received(), "");
    EXPECT_EQ(cell_char(1, 1), 'X');
    EXPECT_EQ(cell_attr(1, 1), 0x1E);
}

}  // namespace
