// Text file display: the more-prompt every 22 line feeds, its keys, the
// stoppable form, and files that are missing or cannot be read.
#include "door/door_file.h"

#include <unistd.h>

#include <functional>

#include "door/door_input.h"
#include "door/door_output.h"
#include "screen/scr.h"
#include "support/door_fixture.h"

namespace {

class DoorFile : public DoorSimTest {
protected:
    static std::string lines(int n, const char* end = "\r\n") {
        std::string s;
        for (int i = 1; i <= n; ++i) s.append("L").append(std::to_string(i)).append(end);
        return s;
    }
    // Shows the file with keys typed ahead and keys that come later, ten
    // seconds apart (they reach a prompt); how many keys it read.
    size_t keys_read(const std::string& file, const std::string& ahead, const std::string& later,
                     bool stoppable = false) {
        write_file("show.txt", file);
        start_clock();
        host.type(ahead);
        for (size_t i = 0; i < later.size(); ++i)
            key_in(10.0 * double(i + 1), SimHost::ascii_key(static_cast<unsigned char>(later[i])));
        size_t before = host.keys_pending();
        if (stoppable)
            door_show_file_stoppable("show.txt");
        else
            door_show_file("show.txt");
        host.clock_us += int64_t(100) * 1000000;  // every key is due now
        size_t unread = 0;
        while (door_key_pressed()) {
            door_get_key();
            ++unread;
        }
        return before - unread;
    }
    // Enter comes at 5 s; prompt_ is the prompt row as it stood then.
    void answer_prompt_with_enter() {
        key_in(5, SimHost::ascii_key('\r'));
        host.on_wait = [this] {
            if (cursor_row_text()[0] == '<') prompt_ = cursor_row_text();
        };
    }
    std::string prompt_;
};

// A caller on COM2 whose line can hang up, or the door be told to end,
// once a given number of bytes has gone out.
class EventLine : public SimLine {
public:
    using SimLine::SimLine;
    void write(const uint8_t* data, size_t size) override {
        SimLine::write(data, size);
        if (event && sent.size() >= event_at) {
            event();
            event = nullptr;
            event_sent = sent.size();
            event_us = sent_at_us.back();
        }
    }
    size_t event_at = 0, event_sent = 0;
    int64_t event_us = -1;
    std::function<void()> event;
};

using DoorFileRemote = DoorRemoteSimTest<EventLine>;

// Lines that end in CR alone are never paged: the whole file goes out at once.
std::string unpaged(size_t size) {
    std::string s;
    s.reserve(size);
    while (s.size() + 16 <= size) s += "0123456789abcde\r";
    s.append(size - s.size(), '.');
    return s;
}

}  // namespace

TEST_F(DoorFile, PromptsEveryTwentyTwoLineFeeds) {
    struct Case {
        const char* what;
        std::string file;
        std::string keys;
        size_t read;
    } cases[] = {
        {"21 lines never prompt", lines(21), "\r\r", 0},
        {"22 lines prompt after the last", lines(22), "\r\r", 1},
        {"50 lines prompt twice", lines(50), "\r\r\r", 2},
        {"N at the first prompt goes nonstop", lines(50), "n\r\r", 1},
        {"other keys are swallowed", lines(22), "xq \r\r", 4},
        {"lines ended by CR alone are never paged", lines(50, "\r"), "\r", 0},
        {"ANSI cursor moves are not lines", std::string(30, ' ') + "\x1B[5B\x1B[H" + lines(21),
         "\r", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keys_read(c.file, "", c.keys), c.read);
    }
}

TEST_F(DoorFile, ThePromptStandsOnTheNextLineAndIsErased) {
    write_file("show.txt", lines(22));
    answer_prompt_with_enter();
    door_show_file("show.txt");
    EXPECT_EQ(prompt_.substr(0, 32), "<N>onstop or <ENTER> for more?  ");
    EXPECT_EQ(row_text(22, 1, 4), "L22 ");
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    EXPECT_EQ(pc_cursor_get().col0, 0);
}

TEST_F(DoorFile, AMissingFileShowsNothing) {
    door_show_file("nothing.txt");
    EXPECT_EQ(row_text(1), std::string(80, ' '));
}

TEST_F(DoorFile, AReadErrorEndsTheDisplay) {
    // Reading the start of a process's memory fails with an I/O error.
    ASSERT_EQ(symlink("/proc/self/mem", (dir + "/broken.txt").c_str()), 0);
    PcFile* f = pc_fopen("broken.txt", "rt");
    ASSERT_NE(f, nullptr) << "the file opens; only reading it fails";
    EXPECT_EQ(pc_fgetc(f), EOF);
    EXPECT_NE(pc_ferror(f), 0);
    pc_fclose(f);
    limit_us = 10 * 1000000;
    door_show_file("broken.txt");
    door_show_file_stoppable("broken.txt");
    EXPECT_EQ(row_text(1), std::string(80, ' '));
}

TEST_F(DoorFile, TheStoppableFormStopsOnSpaceOrS) {
    struct Case {
        const char* what;
        std::string file;
        std::string ahead, later;
        size_t read;
    } cases[] = {
        {"S at the prompt stops", lines(50), "", "s\r\r", 1},
        {"Enter at the prompt goes on", lines(50), "", "\r\r\r", 2},
        {"N at the prompt goes nonstop", lines(50), "", "N\r\r", 1},
        {"a space while it runs stops", lines(50), " ", "\r\r", 1},
        {"other keys while it runs are dropped", lines(30), "ab", "\r\r", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keys_read(c.file, c.ahead, c.later, true), c.read);
    }
}

TEST_F(DoorFile, AStopBySpaceEndsTheLineInLightGrey) {
    write_file("show.txt", lines(5));
    door_set_color(11, 0);
    host.type(" ");
    door_show_file_stoppable("show.txt");
    EXPECT_EQ(row_text(1, 1, 3), "L  ") << "stopped after the first character";
    EXPECT_EQ(pc_cursor_get().row0, 1);
    EXPECT_EQ(scr_fg, 7);
    EXPECT_EQ(scr_bg, 0);
}

TEST_F(DoorFile, TheStoppablePromptIsErasedWithItsOwnWidth) {
    write_file("show.txt", lines(22) + "tail");
    answer_prompt_with_enter();
    door_show_file_stoppable("show.txt");
    EXPECT_EQ(prompt_.substr(0, 40), "<S>top, <N>onstop or <ENTER> for more?  ");
    EXPECT_EQ(row_text(23), "tail" + std::string(76, ' '));
}

// A screen file longer than any endless-device bound is still shown to its
// last byte, on both screens.
TEST_F(DoorFileRemote, AFileOfOneMebibyteAndNineBytesIsShownWhole) {
    write_file("show.txt", unpaged(size_t(1) << 20) + "LAST LINE");
    door_show_file("show.txt");
    pc_delay(50);  // the transmitter drains
    EXPECT_EQ(caller.sent.size(), (size_t(1) << 20) + 9);
    EXPECT_EQ(caller.sent.substr(caller.sent.size() - 10), "\rLAST LINE");
    EXPECT_EQ(cursor_row_text().substr(0, 16), "LAST LINE9abcde ");
}

// What has no length of its own stops at a mebibyte, the stoppable form too.
TEST_F(DoorFileRemote, AnEndlessDeviceStopsAtAMebibyte) {
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.txt").c_str()), 0);
    door_show_file("zero.txt");
    pc_delay(50);
    EXPECT_EQ(caller.sent.size(), size_t(1) << 20);
    caller.sent.clear();
    door_show_file_stoppable("zero.txt");
    pc_delay(50);
    EXPECT_EQ(caller.sent.size(), size_t(1) << 20);
}

// A hang-up or an end asked for by a signal in the middle of a long file
// ends the door there, not after the rest of the file.
TEST_F(DoorFileRemote, AHangUpOrAStopRequestInALongFileEndsTheDoorAtOnce) {
    const std::string file = unpaged(size_t(10) << 20);
    struct Case {
        const char* what;
        bool stoppable;
        std::function<void(EventLine&)> event;
    } cases[] = {
        {"hang-up", false, [](EventLine& l) { l.dcd_line = false; }},
        {"hang-up that takes CTS too", false,
         [](EventLine& l) { l.dcd_line = l.cts_line = false; }},
        {"stop request", false, [](EventLine&) { pc_request_exit(0); }},
        {"hang-up, stoppable form", true, [](EventLine& l) { l.dcd_line = false; }},
        {"stop request, stoppable form", true, [](EventLine&) { pc_request_exit(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        write_file("long.txt", file);
        caller.sent.clear();
        caller.sent_at_us.clear();
        caller.dcd_line = caller.cts_line = true;
        limit_us = host.clock_us + 60 * 1000000;
        caller.event_at = (size_t(1) << 20) + 10000;  // inside a block
        caller.event = [&] { c.event(caller); };
        int code = PROGRAM_END_CODE(c.stoppable ? door_show_file_stoppable("long.txt")
                                                : door_show_file("long.txt"));
        EXPECT_EQ(code, 0) << "the door ended";
        ASSERT_GE(caller.event_us, 0);
        EXPECT_LT(caller.sent.size() - caller.event_sent, size_t(64) << 10);
        EXPECT_LT(host.clock_us - caller.event_us, 1000000);
    }
}
