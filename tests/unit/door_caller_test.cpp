// What a remote caller's terminal receives where the door kit clears and
// rebuilds the screen, for an ANSI and a non-ANSI caller; the rebuilt rows on
// a reference terminal of 80 and of 100 columns that does not home on a
// clear; control-code glyphs and box lines for a UTF-8 caller; and Enter as
// CR NUL or CR LF through the caller's line, which leaves the alarm its ten
// cycles.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/page.h"
#include "app/page_dialogue.h"
#include "app/page_streams.h"
#include "comm/com.h"
#include "door/door_chat.h"
#include "door/door_file.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_status.h"
#include "platform/host/host_sim.h"
#include "platform/line/line_caller.h"
#include "screen/scr.h"
#include "support/door_fixture.h"
#include "support/escaped.h"
#include "support/vterm_screen.h"

namespace {

constexpr uint16_t kEsc = 0x011B;

// A test runs door code and compares the bytes that went out to the caller. received() hands over
// just the bytes since its last call, so a test must collect or drop earlier output before the
// step it checks.
class DoorCaller : public DoorSimTest {
protected:
    void SetUp() override {
        DoorSimTest::SetUp();
        connect(CallerCharset::Cp437);
    }
    void TearDown() override {
        // Close the port while `line` still lives; host.lines[1] holds just a raw pointer to it.
        com_close();
        log_stream.close();
        DoorSimTest::TearDown();
    }
    // The caller's line as the host makes it, over the simulated caller.
    void connect(CallerCharset charset) {
        // A test may connect again after SetUp, so the port is closed before the assignment to
        // `line` destroys the old one.
        com_close();
        auto sim = std::make_unique<SimLine>(&host);
        // Taken before the move gives up the pointer. It goes stale when the next connect()
        // replaces `line`, which holds the simulated end.
        caller = sim.get();
        line = pc_make_caller_line(std::move(sim), charset, nullptr);
        // Slot 1 is COM2: slots count from 0, while com_port and com_open() count from 1.
        host.lines[1] = line.get();
        ComSession.baud_rate = 38400;
        DoorSession.com_port = 2;
        com_open(2);
        com_configure(38400, 8, 0, 1);
        // The new SimLine has sent nothing yet, so an offset kept from the old one would point
        // past its first bytes.
        seen_ = 0;
    }
    std::string received() {
        pc_delay(50);  // the transmitter drains
        // With seen_ at 4 and 10 bytes sent this yields bytes 4 to 9 and moves seen_ to 10; a
        // second call with nothing sent between gives an empty string.
        std::string s = caller->sent.substr(seen_);
        seen_ = caller->sent.size();
        return s;
    }
    // A screen to rebuild: "Hi" in light grey at the top left, the rest blank.
    void draw_screen() {
        door_set_color(7, 0);
        door_clear_screen();
        door_puts("Hi");
        received();
    }
    // The rows as the door sends them back: each placed for an ANSI caller,
    // one after another for the others; then the colour and " \b".
    std::string rebuilt_rows(bool ansi) {
        std::string out;
        for (int r = 1; r <= 23; ++r) {
            if (ansi) out += "\x1b[" + std::to_string(r) + ";1H";
            if (ansi && r == 1) out += "\x1b[0;37;40m";
            std::string row = r == 1 ? "Hi" : "";
            // Rows are padded with blanks to 80 columns, but row 23 ends at column 78, so a
            // rebuild carries 22 * 80 + 78 = 1838 characters.
            row.resize(r == 23 ? 78 : 80, ' ');
            out += row;
        }
        if (ansi) out += "\x1b[0;37;40m";
        return out + " \b";
    }

    std::unique_ptr<PcLine> line;
    SimLine* caller = nullptr;
    size_t seen_ = 0;
};

}  // namespace

TEST_F(DoorCaller, EveryClearAndRebuildAsTheCallerReceivesIt) {
    struct Case {
        const char* what;
        bool ansi;
        std::function<void()> run;
        std::function<std::string()> expected;
    };
    auto home = [](const char* at) { return std::string("\x1b[") + at + "H"; };
    std::vector<Case> cases = {
        {"a clear (the banner's), ANSI", true, [] { door_clear_screen(); },
         [] { return std::string("\x1b[2J\x1b[H"); }},
        {"a clear, no ANSI", false, [] { door_clear_screen(); }, [] { return std::string("\f"); }},
        {"the shell's return, ANSI", true,
         [this] {
             host.press(kKeyAltD);
             door_sysop_key();
         },
         [this, home] {
             // The clear must come after the message and before the rows. The cursor ends at 1;3,
             // where it stood after "Hi".
             return "\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r\x1b[2J\x1b[H" +
                    rebuilt_rows(true) + home("1;3");
         }},
        {"the shell's return, no ANSI", false,
         [this] {
             host.press(kKeyAltD);
             door_sysop_key();
         },
         [this] { return "\n\rYour sysop has dropped to DOS.....\n\r\f" + rebuilt_rows(false); }},
        {"the split chat, its start and its end", true,
         [this] {
             host.key_at(host.clock_us + 1000000, kEsc);
             door_chat();
         },
         [this, home] {
             std::string frame = "\f\x1b[2J\x1b[H" + home("11;1") + "\x1b[0;1;33;40m" +
                                 std::string(80, '\xCD') + home("11;33") + "[\x1b[0;1;32;40m" +
                                 " Chat Mode \x1b[0;1;33;40m]" + home("1;1") + "\x1b[0;1;37;40m";
             return frame + "\x1b[0;37;40m\x1b[2J\x1b[H" + rebuilt_rows(true) + home("1;3");
         }},
        {"the split chat's upper half scrolling", true, [] { door_chat_scroll(15); },
         [home] {
             // Ten rows are erased from the top, each with a line end to reach the next, then the
             // cursor returns to 1;1 for the kept rows.
             std::string out = home("1;1");
             for (int i = 0; i < 10; ++i) out += "\x1b[K\n\r";
             out += home("1;1") + "\x1b[0;1;37;40m";
             // Rows 7-10 (blank here) become rows 1-4, each placed.
             for (int r = 1; r <= 4; ++r) {
                 // Row 1 needs no placing: the home just before has put the cursor there.
                 if (r > 1) out += "\x1b[" + std::to_string(r) + ";1H";
                 out += std::string(80, ' ');
             }
             return out;
         }},
        {"the line chat's end, no ANSI", false,
         [this] {
             host.key_at(host.clock_us + 4000000, kEsc);
             door_chat();
         },
         [] {
             // A terminal without ANSI may print the position query as text, so its four
             // characters, ESC [ 6 n, are wiped by four backspace-blank-backspace groups.
             std::string out = "\x1b[6n\b \b\b \b\b \b\b \b";
             out +=
                 "\n\rChat mode entered..........\n\r\n\rChat mode ended..........\n\r\fHi \b \b";
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorSession.ansi = 1;
        draw_screen();
        DoorSession.ansi = c.ansi ? 1 : 0;
        c.run();
        EXPECT_EQ(test_escaped(received()), test_escaped(c.expected()));
    }
}

TEST_F(DoorCaller, AClearInAShownFileIsFollowedByAHomeForAnAnsiCaller) {
    // The second sequence breaks off after ESC [ 2. It must pass unchanged, get no home, and not
    // hide the complete clear right after it.
    write_file("art.txt", "a\x1b[2Jb\x1b[2\x1b[2J");
    for (bool stoppable : {false, true}) {
        for (bool ansi : {true, false}) {
            SCOPED_TRACE(std::string(stoppable ? "stoppable" : "blocks") + (ansi ? ", ANSI" : ""));
            DoorSession.ansi = ansi ? 1 : 0;
            received();
            if (stoppable)
                door_show_file_stoppable("art.txt");
            else
                door_show_file("art.txt");
            EXPECT_EQ(test_escaped(received()),
                      test_escaped(ansi ? "a\x1b[2J\x1b[Hb\x1b[2\x1b[2J\x1b[H"
                                        : "a\x1b[2Jb\x1b[2\x1b[2J"));
        }
    }
}

TEST_F(DoorCaller, ATerminalOfAnyWidthShowsTheSameRowsAfterTheShell) {
    DoorSession.ansi = 1;
    door_set_color(7, 0);
    door_clear_screen();
    for (int r = 1; r <= 23; ++r) {
        door_goto_xy(1, r);
        std::string row = "row " + std::to_string(r) + " ";
        // Every row gets its own letter, so a row in the wrong place shows: row 3 is filled with
        // 'd', row 23 with 'x'.
        row.resize(r == 23 ? 78 : 80, char('a' + r % 26));
        door_puts(row.c_str());
    }
    door_goto_xy(5, 4);
    std::string before = received();
    host.press(kKeyAltD);
    door_sysop_key();
    std::string after = received();
    for (int cols : {80, 100, 132}) {
        SCOPED_TRACE(cols);
        VtermScreen term(30, cols);
        term.feed(before);
        // Text on row 25 lies outside the 23 rows that are sent again, so only the clear can
        // remove it.
        term.feed("\x1b[25;1Hleft over from before\x1b[1;1H");
        term.feed(after);
        for (int r = 0; r < 23; ++r) {
            std::string row = "row " + std::to_string(r + 1) + " ";
            row.resize(r == 22 ? 78 : 80, char('a' + (r + 1) % 26));
            row.resize(size_t(cols), ' ');
            EXPECT_EQ(term.row_text(r), row) << "row " << r + 1;
        }
        for (int r = 23; r < 30; ++r) EXPECT_EQ(term.row_text(r), std::string(size_t(cols), ' '));
        // The terminal counts from 0, so row 4, column 5 of the door is row 3, column 4 here.
        EXPECT_EQ(term.cursor_row(), 3);
        EXPECT_EQ(term.cursor_col(), 4);
    }
}

TEST_F(DoorCaller, AUtf8CallerSeesGlyphsAndBoxLinesWhereTheScreenIsRebuilt) {
    connect(CallerCharset::Utf8);
    DoorSession.ansi = 1;
    door_set_color(7, 0);
    door_clear_screen();
    door_puts("\xC9\xCD\xBB");
    door_put_char(0);  // no stray glyph escape: a NUL shows nothing anyway
    // The length is given because the text starts with a NUL: 1 + 10 for the colour sequence + 2 =
    // 13 bytes.
    const std::string rest("\0\x1b[0;37;40m x", 13);  // and one in a block of text
    door_write(rest.data(), rest.size());
    EXPECT_EQ(test_escaped(received()),
              test_escaped("\x1b[0;37;40m\x1b[2J\x1b[H\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"
                           "\x1b[0;37;40m x"));
    // Cells holding control codes, as a typed Ctrl-A and a NUL leave them.
    uint8_t screen[4000];
    scr_save(1, 1, 25, 80, screen);
    // A cell is two bytes, character then attribute, so offsets 0 and 2 are the characters of
    // columns 1 and 2.
    screen[0] = 0x01;
    screen[2] = 0x00;
    door_resend_screen(screen, 7, 0, 1, 1);
    std::string got = received();
    // The local screen took each NUL as a blank cell; they go back as such.
    const std::string row1 = "\x1b[1;1H\x1b[0;37;40m\xE2\x98\xBA \xE2\x95\x97   x";
    // Only the first row is compared. Its three blanks before the x are the NUL from
    // door_put_char(), the NUL in the block and the block's own space.
    EXPECT_EQ(test_escaped(got.substr(0, row1.size())), test_escaped(row1));
    VtermScreen term(25, 100);
    term.feed(got);
    const std::string shown = "\u263A \u2557   x";
    EXPECT_EQ(term.row_text(0).substr(0, shown.size()), shown);
}

TEST_F(DoorCaller, EnterAsCrNulOrCrLfLeavesTheAlarmItsTenCycles) {
    // The last form needs its length of 2; built from the bare literal it would stop at the NUL
    // and repeat the first.
    for (const std::string& enter :
         {std::string("\r"), std::string("\r\n"), std::string("\r\0", 2)}) {
        std::string keys = "why" + enter;
        SCOPED_TRACE(test_escaped(keys));
        write_file("bbs/node1/x", "");
        write_file("doors/yarrow/x", "");
        strcpy(PageState.node_dir_cmd, "cd C:\\BBS\\NODE1");
        strcpy(PageState.door_dir_cmd, "cd C:\\DOORS\\YARROW");
        PageState.sysop_available = 1;
        // The keys wait on the line before the dialogue starts; an LF or NUL taken as a further
        // key during the alarm could cut it short.
        caller->send(keys);
        int64_t start = host.clock_us;
        EXPECT_EQ(PROGRAM_END_CODE(page_dialogue()), 0) << "the page ends the door";
        log_stream.close();
        std::string out = received();
        size_t dots = 0;
        for (size_t at = out.find(". "); at != std::string::npos; at = out.find(". ", at + 1))
            ++dots;
        EXPECT_EQ(dots, 20u + 1) << "twenty dots and the one of \"Paging The Sysop. \"";
        EXPECT_GE(double(host.clock_us - start) / 1e6, 20.0);
        EXPECT_EQ(door_key_pressed(), 0) << "nothing of the Enter is left";
    }
}
