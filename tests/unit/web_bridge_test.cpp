// The web console's bridge: commands from a browser, and what the messages
// of a door's console socket become for the browsers, as tables.
#include "console/web_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Node 3 and start time 1700000000 are fixed here because the expected JSON below spells them out.
// Passing no outcome means a page that has started and not yet ended.
AttachFacts facts(PcSessionState state, const char* caller, const char* reason,
                  PcPageOutcome outcome = PC_PAGE_STARTED) {
    AttachFacts f;
    f.node = 3;
    f.state = state;
    f.outcome = uint8_t(outcome);
    f.started = 1700000000;
    // No length is checked, so a caller or reason written into a test has to fit its array in
    // AttachFacts together with the closing zero.
    strcpy(f.caller, caller);
    strcpy(f.reason, reason);
    return f;
}

// The door's messages one by one through the bridge; what each one gave.
std::vector<std::string> through(WebDoorView* v, const std::string& wire, bool attached) {
    AttachReader r;
    attach_reader_feed(&r, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    AttachMessage m;
    std::vector<std::string> got;
    // Any result other than 1 ends the loop, so bytes of an incomplete message at the end of the
    // wire add no entry.
    while (attach_reader_next(&r, &m) == 1) {
        std::vector<WebOut> out;
        // A refused message leaves a marker and the loop goes on, so a test sees both the refusal
        // and whatever else came out.
        if (!web_bridge_door(v, m, attached, &out)) got.push_back("(malformed)");
        // Binary output is reduced to its size; text is kept whole so that the JSON can be
        // compared exactly.
        for (auto& o : out)
            got.push_back(o.binary ? "(binary " + std::to_string(o.data.size()) + ")" : o.data);
    }
    return got;
}

TEST(WebBridge, CommandsFromTheBrowser) {
    // The longest text a command may carry, and one byte more.
    const std::string longest(WEB_MAX_COMMAND - 5, 'a');
    // The row with the longest text points into that string's buffer, so the string has to outlive
    // the table. It is five bytes under the limit because "text " takes five: the whole command is
    // then exactly WEB_MAX_COMMAND bytes, and one more is refused.
    struct Case {
        std::string text;
        bool ok;
        WebCommandKind kind;
        int node = -1;
        uint16_t key = 0;
        const char* data = "";
    } cases[] = {
        {"ping", true, WEB_CMD_PING, -1, 0, ""},
        {"history", true, WEB_CMD_HISTORY, -1, 0, ""},
        {"history 1", false, WEB_CMD_PING, -1, 0, ""},
        {"detach", true, WEB_CMD_DETACH, -1, 0, ""},
        {"attach 1", true, WEB_CMD_ATTACH, 1, 0, ""},
        {"attach 65535", true, WEB_CMD_ATTACH, 65535, 0, ""},
        {"key 4400", true, WEB_CMD_KEY, -1, 0x4400, ""},
        {"key 1b", true, WEB_CMD_KEY, -1, 0x1B, ""},
        {"key 011B", true, WEB_CMD_KEY, -1, 0x011B, ""},
        {"text hi there", true, WEB_CMD_TEXT, -1, 0, "hi there"},
        {"data ls\r", true, WEB_CMD_DATA, -1, 0, "ls\r"},
        {"attach 65536", false, WEB_CMD_PING, -1, 0, ""},
        {"attach", false, WEB_CMD_PING, -1, 0, ""},
        {"attach -1", false, WEB_CMD_PING, -1, 0, ""},
        {"attach 1 2", false, WEB_CMD_PING, -1, 0, ""},
        {"key", false, WEB_CMD_PING, -1, 0, ""},
        {"key 0", false, WEB_CMD_PING, -1, 0, ""},
        {"key 12345", false, WEB_CMD_PING, -1, 0, ""},
        {"key 44g0", false, WEB_CMD_PING, -1, 0, ""},
        {"text", false, WEB_CMD_PING, -1, 0, ""},
        {"text ", false, WEB_CMD_PING, -1, 0, ""},
        {"pingx", false, WEB_CMD_PING, -1, 0, ""},
        {"ping ", false, WEB_CMD_PING, -1, 0, ""},
        {"Detach", false, WEB_CMD_PING, -1, 0, ""},
        {"", false, WEB_CMD_PING, -1, 0, ""},
        {"attach1", false, WEB_CMD_PING, -1, 0, ""},
        {std::string(WEB_MAX_COMMAND, 'a'), false, WEB_CMD_PING, -1, 0, ""},
        {"text " + std::string(WEB_MAX_COMMAND, 'a'), false, WEB_CMD_PING, -1, 0, ""},
        {"text " + longest, true, WEB_CMD_TEXT, -1, 0, longest.c_str()},
        {"text " + longest + "a", false, WEB_CMD_PING, -1, 0, ""},
    };
    for (const auto& c : cases) {
        WebCommand cmd;
        bool ok =
            web_parse_command(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &cmd);
        // Stops at the first wrong verdict, since the fields of a command that failed to parse
        // mean nothing. The name is cut to 40 characters because some rows are as long as the
        // limit.
        ASSERT_EQ(ok, c.ok) << c.text.substr(0, 40);
        // Refused rows end here; the PING in them is a filler that is not compared.
        if (!ok) continue;
        EXPECT_EQ(cmd.kind, c.kind) << c.text;
        // Commands that name no node have to leave it at -1, so a stray 0 would show up as a
        // failure.
        EXPECT_EQ(cmd.node, c.node) << c.text;
        // Keys are read as hexadecimal in either case, up to four digits: "1b" gives 0x1B, while
        // "12345" and the value 0 are refused.
        EXPECT_EQ(cmd.key, c.key) << c.text;
        EXPECT_EQ(cmd.data, c.data) << c.text;
    }
}

TEST(WebBridge, TypedTextBecomesTheKeysThatTypeIt) {
    std::vector<uint16_t> keys;
    // In order: four ASCII characters, é in two bytes, ░ in three, a control byte, an emoji in
    // four, an exclamation mark, and the first byte of a sequence that never continues.
    web_text_keys("aZ 1\xC3\xA9\xE2\x96\x91\x01\xF0\x9F\x98\x80!\xC3", &keys);
    // a, Z, space, 1 with their scan codes; é and ░ as their code page 437
    // codes; the control character, the emoji and the cut-off byte dropped.
    std::vector<uint16_t> want = {0x1E61, 0x2C5A, 0x3920, 0x0231, 0x82, 0xB0, 0x0221};
    EXPECT_EQ(keys, want);
}

TEST(WebBridge, AWatchedDoorsMessagesForTheBrowsers) {
    std::string wire;
    AttachHello hello;
    hello.node = 3;
    // The hello yields no entry in the expected list; the first output comes from the facts after
    // it.
    attach_put_hello(&wire, hello);
    attach_put_facts(&wire, facts(PC_SESSION_WAITING, "Sarah \"S\" Connor", ""));
    // Going from waiting to paging gives two messages, the door's new state and then the page
    // itself.
    attach_put_facts(&wire, facts(PC_SESSION_PAGING, "Sarah \"S\" Connor", "Help\\me"));
    attach_put_sound(&wire, 880);
    attach_put_sound(&wire, 0);
    // The door goes on to the chat, and then tells how the page ended.
    attach_put_facts(&wire, facts(PC_SESSION_CHAT, "Sarah \"S\" Connor", ""));
    // State and texts are the same as in the message before; the changed outcome alone adds the
    // "pageend" after the repeated "door".
    attach_put_facts(&wire, facts(PC_SESSION_CHAT, "Sarah \"S\" Connor", "", PC_PAGE_CHAT));
    attach_put_facts(&wire, facts(PC_SESSION_EMERGENCY, "\x82t\xE9\x01", "fire"));
    AttachScreen s;
    attach_screen_blank(&s);
    attach_put_screen(&wire, nullptr, s);
    attach_put_bye(&wire, 0);
    // The length is passed because the literal contains a zero byte, which would otherwise cut it
    // short. The first two bytes are the message's length, low byte first, counting the type byte
    // and what follows. An unknown type has to pass in silence, not as malformed.
    wire += std::string("\x02\x00\x63\x01", 4);  // a later version's message

    WebDoorView v;
    std::vector<std::string> want = {
        R"({"t":"door","node":3,"state":"waiting","started":1700000000,"caller":"Sarah \"S\" Connor","reason":""})",
        R"({"t":"door","node":3,"state":"paging","started":1700000000,"caller":"Sarah \"S\" Connor","reason":"Help\\me"})",
        R"({"t":"page","node":3,"state":"paging","started":1700000000,"caller":"Sarah \"S\" Connor","reason":"Help\\me"})",
        R"({"t":"sound","node":3,"hz":880})",
        R"({"t":"sound","node":3,"hz":0})",
        R"({"t":"door","node":3,"state":"chat","started":1700000000,"caller":"Sarah \"S\" Connor","reason":""})",
        R"({"t":"door","node":3,"state":"chat","started":1700000000,"caller":"Sarah \"S\" Connor","reason":""})",
        R"({"t":"pageend","node":3,"text":"chat"})",
        "{\"t\":\"door\",\"node\":3,\"state\":\"emergency\",\"started\":1700000000,\"caller\":"
        "\"\xC3\xA9t\xCE\x98\\u0001\",\"reason\":\"fire\"}",
        "{\"t\":\"page\",\"node\":3,\"state\":\"emergency\",\"started\":1700000000,\"caller\":"
        "\"\xC3\xA9t\xCE\x98\\u0001\",\"reason\":\"fire\"}",
        R"({"t":"pageend","node":3,"text":"ended"})",
        R"({"t":"gone","node":3})",
    };
    EXPECT_EQ(through(&v, wire, false), want);
    EXPECT_TRUE(v.ended);
    EXPECT_TRUE(v.screen_changed) << "the screen is kept, not sent, by a watching link";
}

TEST(WebBridge, AnAttachedDoorsMessagesForItsBrowser) {
    std::string wire;
    // Not sent on to the browser, yet needed: with no hello on this wire, the node 3 in the shell
    // messages can come from nowhere but these facts.
    attach_put_facts(&wire, facts(PC_SESSION_PAGING, "Sarah", "why"));
    attach_put_sound(&wire, 880);
    attach_put_shell(&wire, true);
    const uint8_t ls[] = {'l', 's', '\n'};
    // Three bytes go in and the expected binary message has four.
    attach_put_data(&wire, ls, 3);
    attach_put_shell(&wire, false);
    attach_put_data(&wire, ls, 3);  // outside the shell: dropped
    // On an attached link the bye sets the ended flag but gives neither "pageend" nor "gone", even
    // though a page was open.
    attach_put_bye(&wire, 0);
    WebDoorView v;
    std::vector<std::string> want = {R"({"t":"shell","node":3})", "(binary 4)",
                                     R"({"t":"shellend","node":3})"};
    EXPECT_EQ(through(&v, wire, true), want) << "facts and sound come by the watching link";
    EXPECT_TRUE(v.ended);
}

TEST(WebBridge, MalformedMessagesAreRefused) {
    std::vector<std::string> bad = {
        std::string("\x02\x00\x02\x01", 4),              // facts cut short
        std::string("\x02\x00\x04\x01", 4),              // sound of one byte
        std::string("\x03\x00\x06\x02\x00", 5),          // shell of two bytes
        std::string("\x05\x00\x03\x00\x19\x00\x00", 7),  // cursor below the screen
    };
    for (const auto& wire : bad) {
        // A new view for each wire, so one refusal can't influence the next. The length prefixes
        // are all correct, which means the reader hands the message over and the bridge is what
        // refuses it.
        WebDoorView v;
        EXPECT_EQ(through(&v, wire, true), std::vector<std::string>{"(malformed)"});
    }
}

TEST(WebBridge, OneCellChangeIsASmallFrame) {
    AttachScreen a, b;
    attach_screen_blank(&a);
    b = a;
    // A cell takes two bytes and a row 80 cells, so row 12, column 40 is cell 1000, at bytes 2000
    // and 2001.
    b.cells[2 * (12 * 80 + 40)] = 'X';
    b.cells[2 * (12 * 80 + 40) + 1] = 0x1E;
    std::string frame = web_screen_frame(&a, b);
    EXPECT_EQ(frame[0], char(ATTACH_SCREEN));
    // That leaves 30 bytes for the frame itself. The wire built below relies on a small frame too,
    // as it writes the length in one byte and sets the high byte to zero.
    EXPECT_LE(frame.size() + 2, 32u) << "with the WebSocket frame's two bytes";
    // The frame is the protocol's screen message: it gives the same cells.
    std::string wire = std::string(1, char(frame.size())) + '\0' + frame;
    AttachReader r;
    attach_reader_feed(&r, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    AttachMessage m;
    ASSERT_EQ(attach_reader_next(&r, &m), 1);
    // Decoding starts from the old screen because the frame carries the change, not the whole
    // picture.
    AttachScreen c = a;
    ASSERT_TRUE(attach_get_screen(m, &c));
    EXPECT_EQ(memcmp(c.cells, b.cells, sizeof c.cells), 0);
}

}  // namespace
