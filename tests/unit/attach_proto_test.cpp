// The attach protocol: messages as bytes, the reader on a stream cut
// anywhere, malformed input, and the screen changes reproducing every frame.
#include "platform/sysop/attach_proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/sysop/attach_place.h"

namespace {

// Taking a list of numbers allows zero bytes, at which a plain string literal would be cut off.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(char(v));
    return s;
}

// The one message in the bytes; fails the test otherwise.
AttachMessage only_message(AttachReader* r, const std::string& wire) {
    // The whole wire goes in at once, and the second call must find nothing left over. The checks
    // do not stop the test, so the message is returned even when one fails.
    attach_reader_feed(r, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    AttachMessage m;
    EXPECT_EQ(attach_reader_next(r, &m), 1);
    AttachMessage rest;
    EXPECT_EQ(attach_reader_next(r, &rest), 0);
    return m;
}

// A message is a two-byte length, low byte first, then the type and the payload. The length counts
// the type but not itself: a key is 3, one type byte and two of key. 550 is 0x0226 and goes out as
// 26 02.
TEST(AttachProto, SmallMessagesHaveTheseExactBytes) {
    struct Case {
        const char* name;
        std::string wire, expected;
    } cases[] = {
        {"key F10", "", bytes({3, 0, ATTACH_KEY, 0x00, 0x44})},
        {"sound 550 Hz", "", bytes({3, 0, ATTACH_SOUND, 0x26, 0x02})},
        {"shell starts", "", bytes({2, 0, ATTACH_SHELL, 1})},
        {"bye 0", "", bytes({2, 0, ATTACH_BYE, 0})},
        {"resize 50x132", "", bytes({5, 0, ATTACH_RESIZE, 50, 0, 132, 0})},
    };
    // The wires are filled by index, so these calls must stay in the order of the table.
    attach_put_key(&cases[0].wire, 0x4400);
    attach_put_sound(&cases[1].wire, 550);
    attach_put_shell(&cases[2].wire, true);
    attach_put_bye(&cases[3].wire, 0);
    attach_put_resize(&cases[4].wire, 50, 132);
    for (const Case& c : cases) EXPECT_EQ(c.wire, c.expected) << c.name;
}

// Two messages are appended to one string and must come out in the same order, with nothing after
// them.
TEST(AttachProto, HelloAndFactsComeBackAsSent) {
    std::string wire;
    AttachHello h;
    h.node = 7;
    h.role = ATTACH_ROLE_WATCH;
    h.rows = 50;
    h.cols = 132;
    attach_put_hello(&wire, h);
    AttachFacts f;
    f.node = 7;
    f.state = PC_SESSION_PAGING;
    f.started = 1797926400;
    strcpy(f.caller, "Sarah Connor");
    // The escape sequence in the reason must arrive unchanged: the protocol carries the bytes and
    // filters nothing.
    strcpy(f.reason, "I need help \x1b[2J now");
    f.outcome = PC_PAGE_CHAT;
    attach_put_facts(&wire, f);

    AttachReader r;
    attach_reader_feed(&r, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    AttachMessage m;
    ASSERT_EQ(attach_reader_next(&r, &m), 1);
    AttachHello h2;
    ASSERT_TRUE(attach_get_hello(m, &h2));
    // The version was never set above, so this also checks that a new AttachHello already carries
    // the current one.
    EXPECT_EQ(h2.version, ATTACH_VERSION);
    EXPECT_EQ(h2.node, 7);
    EXPECT_EQ(h2.role, ATTACH_ROLE_WATCH);
    EXPECT_EQ(h2.rows, 50);
    EXPECT_EQ(h2.cols, 132);
    ASSERT_EQ(attach_reader_next(&r, &m), 1);
    AttachFacts f2;
    ASSERT_TRUE(attach_get_facts(m, &f2));
    EXPECT_EQ(f2.node, 7);
    EXPECT_EQ(f2.state, PC_SESSION_PAGING);
    EXPECT_EQ(f2.started, 1797926400);
    EXPECT_STREQ(f2.caller, "Sarah Connor");
    EXPECT_STREQ(f2.reason, "I need help \x1b[2J now");
    EXPECT_EQ(f2.outcome, PC_PAGE_CHAT);
    EXPECT_EQ(attach_reader_next(&r, &m), 0);
}

TEST(AttachProto, ReaderTakesAStreamCutAnywhere) {
    std::string wire;
    for (int k = 1; k <= 50; ++k) attach_put_key(&wire, uint16_t(k));
    std::mt19937 rng(5);
    AttachReader r;
    int seen = 0;
    size_t at = 0;
    while (at < wire.size()) {
        // Pieces are 0 to 6 bytes long and a key message is 5, so cuts fall inside the length, the
        // type and the key. An empty piece must do no harm.
        size_t n = std::min(wire.size() - at, size_t(rng() % 7));
        attach_reader_feed(&r, reinterpret_cast<const uint8_t*>(wire.data()) + at, n);
        at += n;
        AttachMessage m;
        // The reader is drained after every piece, since 6 bytes can finish one message and
        // complete the next.
        while (attach_reader_next(&r, &m) == 1) {
            uint16_t key;
            ASSERT_TRUE(attach_get_u16(m, &key));
            // Keys were sent as 1 to 50, so counting along shows a lost, doubled or reordered
            // message at once.
            EXPECT_EQ(key, ++seen);
        }
    }
    EXPECT_EQ(seen, 50);
}

TEST(AttachProto, MalformedMessagesAreRefused) {
    // The second case announces 0x4101 bytes and is refused from the length alone, before its body
    // arrives. In the screen cases the varint D0 0F is 0x50 + 15 * 128 = 2000, as many cells as 25
    // rows of 80 hold, and CF 0F is 1999. A skip may end exactly behind the last cell, but no text
    // may go past it.
    struct Case {
        const char* name;
        std::string wire;
        // The reader answers 1 for a complete message, 0 when it needs more bytes and -1 when the
        // stream cannot be read on. It looks at the length and leaves the payload to the
        // attach_get functions.
        int reader;     // what the reader says
        bool parses;    // when it gives a message: does its payload parse
        AttachType as;  // read as this type
    } cases[] = {
        {"zero length", bytes({0, 0}), -1, false, ATTACH_KEY},
        {"longer than allowed", bytes({0x01, 0x41, ATTACH_DATA}), -1, false, ATTACH_DATA},
        {"key too short", bytes({2, 0, ATTACH_KEY, 1}), 1, false, ATTACH_KEY},
        {"key too long", bytes({4, 0, ATTACH_KEY, 1, 2, 3}), 1, false, ATTACH_KEY},
        {"hello without fields", bytes({2, 0, ATTACH_HELLO, 1}), 1, false, ATTACH_HELLO},
        {"hello version 0", bytes({9, 0, ATTACH_HELLO, 0, 1, 0, 1, 25, 0, 80, 0}), 1, false,
         ATTACH_HELLO},
        {"facts name past the end",
         bytes({14, 0, ATTACH_FACTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 'a'}), 1, false,
         ATTACH_FACTS},
        {"facts with an outcome of no page",
         bytes({15, 0, ATTACH_FACTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), 1, false,
         ATTACH_FACTS},
        {"facts with a byte past the outcome",
         bytes({16, 0, ATTACH_FACTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 1, false,
         ATTACH_FACTS},
        {"facts of a door that sends no outcome",
         bytes({14, 0, ATTACH_FACTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, true,
         ATTACH_FACTS},
        {"facts name too long",
         bytes({14, 0, ATTACH_FACTS, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 'a'}), 1, false,
         ATTACH_FACTS},
        {"screen cursor off the screen", bytes({4, 0, ATTACH_SCREEN, 1, 25, 0}), 1, false,
         ATTACH_SCREEN},
        {"screen text past the last cell",
         bytes({10, 0, ATTACH_SCREEN, 1, 0, 0, 0xBF, 0xCF, 0x0F, 0x01, 'a', 'b'}), 1, false,
         ATTACH_SCREEN},
        {"screen text missing its characters", bytes({5, 0, ATTACH_SCREEN, 1, 0, 0, 0x04}), 1,
         false, ATTACH_SCREEN},
        {"screen fill missing its character", bytes({5, 0, ATTACH_SCREEN, 1, 0, 0, 0x44}), 1, false,
         ATTACH_SCREEN},
        {"screen reserved op", bytes({5, 0, ATTACH_SCREEN, 1, 0, 0, 0xC1}), 1, false,
         ATTACH_SCREEN},
        {"screen varint too long", bytes({9, 0, ATTACH_SCREEN, 1, 0, 0, 0xBF, 0x80, 0x80, 0x80, 1}),
         1, false, ATTACH_SCREEN},
        {"screen skip to the end is fine", bytes({7, 0, ATTACH_SCREEN, 1, 0, 0, 0xBF, 0xD0, 0x0F}),
         1, true, ATTACH_SCREEN},
        {"an unknown type is a message", bytes({2, 0, 200, 1}), 1, true, ATTACH_KEY},
        {"half a message waits", bytes({5, 0, ATTACH_KEY}), 0, false, ATTACH_KEY},
    };
    for (const Case& c : cases) {
        // Each case has a new reader, so the bytes or the error of one case cannot affect the
        // next.
        AttachReader r;
        attach_reader_feed(&r, reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size());
        AttachMessage m;
        int got = attach_reader_next(&r, &m);
        EXPECT_EQ(got, c.reader) << c.name;
        // After 0 or -1 there is no message whose payload could be tried.
        if (got != 1) continue;
        // This is the case of type 200: the reader hands it over like any other message, so a
        // receiver can pass over types it does not know.
        if (m.type != c.as) {
            EXPECT_TRUE(c.parses) << c.name;  // skipped by both sides
            continue;
        }
        bool ok = false;
        uint16_t u16;
        AttachHello h;
        AttachFacts f;
        AttachScreen s;
        // Screen messages are changes applied to an existing screen, so there has to be a defined
        // one to apply them to.
        attach_screen_blank(&s);
        switch (c.as) {
            case ATTACH_KEY:
                ok = attach_get_u16(m, &u16);
                break;
            case ATTACH_HELLO:
                ok = attach_get_hello(m, &h);
                break;
            case ATTACH_FACTS:
                ok = attach_get_facts(m, &f);
                break;
            case ATTACH_SCREEN:
                ok = attach_get_screen(m, &s);
                break;
            // The one case read as ATTACH_DATA was already refused by the reader and does not get
            // this far.
            default:
                break;
        }
        EXPECT_EQ(ok, c.parses) << c.name;
    }
}

// Row and column count from 0, and the character comes before its attribute. Row 20, column 70 is
// cell 1670, so bytes 3340 and 3341. Nothing is checked here: callers must stay inside the screen.
void set_cell(AttachScreen* s, int row, int col, uint8_t ch, uint8_t attr) {
    s->cells[2 * (row * PC_COLS + col)] = ch;
    s->cells[2 * (row * PC_COLS + col) + 1] = attr;
}

// What a console shows after the messages.
void apply_screen(AttachScreen* shown, const std::string& wire) {
    // The message changes what shown already holds, so shown must equal the screen that the sender
    // compared against. The wire must hold exactly one message.
    AttachReader r;
    AttachMessage m = only_message(&r, wire);
    ASSERT_EQ(m.type, ATTACH_SCREEN);
    ASSERT_TRUE(attach_get_screen(m, shown));
}

TEST(AttachProto, OneCellChangeTakesAtMost16Bytes) {
    AttachScreen a;
    attach_screen_blank(&a);
    for (int c = 0; c < 40; ++c) set_cell(&a, 2, c, uint8_t('A' + c % 26), 0x0E);
    AttachScreen b = a;
    // All cells between the text on row 2 and this one are unchanged, and the size limit below
    // holds only if they are skipped rather than sent.
    set_cell(&b, 20, 70, 'x', 0x1F);  // far down, in a new colour
    b.cursor_row0 = 20;
    b.cursor_col0 = 71;
    std::string wire;
    attach_put_screen(&wire, &a, b);
    EXPECT_LE(wire.size(), 16u);
    // The receiver starts from the old screen, not a blank one, because the text on row 2 is not
    // in the message.
    AttachScreen shown = a;
    apply_screen(&shown, wire);
    EXPECT_EQ(memcmp(shown.cells, b.cells, sizeof b.cells), 0);
    EXPECT_EQ(shown.cursor_row0, 20);
    EXPECT_EQ(shown.cursor_col0, 71);
}

TEST(AttachProto, UnchangedScreenIsOnlyItsCursor) {
    AttachScreen a;
    attach_screen_blank(&a);
    std::string wire;
    attach_put_screen(&wire, &a, a);
    // Two bytes of length, one of type and three for the cursor (visible, row, column) make 6,
    // with no cell data behind them.
    EXPECT_EQ(wire.size(), 6u);
}

// Random frames of the kinds a door draws (text in colours, runs of one
// character, blank rows, scrolls), each sent as changes from the last one
// and once in full: the console's copy is the frame, byte for byte.
TEST(AttachProto, ChangesReproduceEveryFrameExactly) {
    std::mt19937 rng(1234);
    // The door is the frame to be shown, the console is the receiver's copy and the base for the
    // next changes, and fresh takes a full frame now and then.
    AttachScreen door, console, fresh;
    // Both sides must start from the same screen, or the first changes would be applied to a wrong
    // base.
    attach_screen_blank(&door);
    attach_screen_blank(&console);
    for (int step = 0; step < 3000; ++step) {
        switch (rng() % 5) {
            case 0: {  // a line of text
                int row = int(rng() % PC_ROWS), col = int(rng() % PC_COLS);
                uint8_t attr = uint8_t(rng());
                // The text ends at the right edge instead of running on into the next row. Its
                // characters range from 32 to 255, so the upper half of the PC's set is covered
                // too.
                for (int n = int(rng() % 30); n > 0 && col < PC_COLS; --n, ++col)
                    set_cell(&door, row, col, uint8_t(32 + rng() % 224), attr);
                break;
            }
            case 1: {  // a run, as a box or a clear draws
                int at = int(rng() % ATTACH_CELLS), n = int(rng() % 300);
                uint8_t ch = uint8_t(rng()), attr = uint8_t(rng());
                // Unlike the text, a run goes on across row ends and is cut off at the last cell
                // of the screen.
                for (int i = at; i < at + n && i < ATTACH_CELLS; ++i) {
                    door.cells[2 * i] = ch;
                    door.cells[2 * i + 1] = attr;
                }
                break;
            }
            case 2:  // a scroll of rows 1-23
                // Rows 2-23 move up by one, 22 rows of 160 bytes. Source and target overlap, hence
                // memmove. Row 23 keeps its content and so appears twice, and rows 24 and 25 stay
                // as they were.
                memmove(door.cells, door.cells + 2 * PC_COLS, 2 * PC_COLS * 22);
                break;
            case 3:  // single cells anywhere
                // The loop includes 0, so one to five cells change, each with a character and
                // attribute of its own.
                for (int n = int(rng() % 5); n >= 0; --n)
                    set_cell(&door, int(rng() % PC_ROWS), int(rng() % PC_COLS), uint8_t(rng()),
                             uint8_t(rng()));
                break;
            default:
                attach_screen_blank(&door);
                break;
        }
        // The cursor moves independently of the drawing, so frames whose cells did not change
        // still carry a new cursor.
        door.cursor_row0 = uint8_t(rng() % PC_ROWS);
        door.cursor_col0 = uint8_t(rng() % PC_COLS);
        door.cursor_visible = rng() % 2;
        std::string wire;
        // The changes are computed against the console's real copy, which the checks below hold
        // equal to the door after every step.
        attach_put_screen(&wire, &console, door);
        // The limit applies to the body, and the two bytes of the length come on top.
        ASSERT_LE(wire.size(), ATTACH_MAX_BODY + 2);
        apply_screen(&console, wire);
        ASSERT_EQ(memcmp(console.cells, door.cells, sizeof door.cells), 0) << "step " << step;
        ASSERT_EQ(console.cursor_row0, door.cursor_row0);
        ASSERT_EQ(console.cursor_col0, door.cursor_col0);
        ASSERT_EQ(console.cursor_visible, door.cursor_visible);
        if (step % 100 == 0) {
            std::string full;
            // Without an old screen the message describes the whole frame, as for a console that
            // has nothing yet. It is applied to a blank screen and must not depend on the 100
            // steps before.
            attach_put_screen(&full, nullptr, door);
            attach_screen_blank(&fresh);
            apply_screen(&fresh, full);
            ASSERT_EQ(memcmp(fresh.cells, door.cells, sizeof door.cells), 0) << "full " << step;
        }
    }
}

TEST(AttachProto, WorstScreenFitsOneMessage) {
    // Every cell another colour than its neighbour, no two alike.
    AttachScreen s;
    // The attribute goes up by 7 from cell to cell and wraps at 256: cell 36 has 253, cell 37 has
    // 4. Neighbours therefore never share a colour, and neither runs nor stretches of one colour
    // can shorten the message.
    for (int i = 0; i < ATTACH_CELLS; ++i) {
        s.cells[2 * i] = uint8_t(i);
        s.cells[2 * i + 1] = uint8_t(i * 7 + 1);
    }
    std::string wire;
    attach_put_screen(&wire, nullptr, s);
    EXPECT_LE(wire.size(), ATTACH_MAX_BODY + 2);
    AttachScreen shown;
    // A full frame is meant for a blank screen, so the receiver is blanked first.
    attach_screen_blank(&shown);
    apply_screen(&shown, wire);
    EXPECT_EQ(memcmp(shown.cells, s.cells, sizeof s.cells), 0);
}

}  // namespace

// A peer may connect if it is root or has the same user id as the door. The rule is not
// symmetrical: root may attach to the door of user 1000, but user 1000 may not attach to a door
// run by root.
TEST(AttachPlace, OnlyTheDoorsOwnUserOrRootMayConnect) {
    struct Case {
        uid_t peer, door;
        bool allowed;
    } cases[] = {
        {1000, 1000, true},                      // the door's own user
        {0, 1000, true},                         // root
        {1001, 1000, false},                     // another user
        {65534, 1000, false}, {1000, 0, false},  // a user's console on a door that runs as root
        {0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attach_peer_allowed(c.peer, c.door), c.allowed) << c.peer << " on " << c.door;
}
