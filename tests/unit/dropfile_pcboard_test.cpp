// PCBOARD.SYS and the caller's USERS record: each field's offset and
// conversion, the record the caller's number picks, and the file errors.
#include <algorithm>
#include <cstring>
#include <functional>

#include "support/dropfile_fixture.h"

namespace {

// A PCBOARD.SYS of blanks with the fields the door reads.
struct PcbSys {
    // Exactly the 128 bytes the reader needs. Cases change single bytes or append to it directly.
    std::string b = std::string(128, ' ');
    // These defaults produce kFirstRecord: the graphics flag at 11, the speed at 18, the USERS
    // record number at 23, the name at 84, the minutes at 109, the node as a binary byte at 111
    // and the port as a digit at 125.
    PcbSys() {
        put(11, "Y");
        put(18, "14400");
        word(23, 1);
        put(84, "JANE CALLER");
        word(109, 45);
        b[111] = 2;
        b[125] = '2';
    }
    // Overwrites in place without padding or a length check: the text must end within the record,
    // and a shorter one leaves the tail of the old value behind. " 9600" therefore has a leading
    // blank to cover all five bytes of "14400".
    void put(size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + at); }
    void word(size_t at, uint16_t v) {
        // Low byte first, as on the PC: 0xFFF6 is stored as F6 FF.
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    }
};

// A USERS record of blanks with a city, a phone and a security level.
std::string user_record(const std::string& city, const std::string& phone, uint8_t security) {
    // Each replacement is as long as its text, so the record stays at 400 bytes and the next one
    // begins where the reader looks for it. Blanks after the city and phone act as padding.
    std::string r(400, ' ');
    r.replace(0, 10, "SOME NAME ");
    r.replace(25, city.size(), city);
    r.replace(61, phone.size(), phone);
    // The level is a single byte here, so it cannot exceed 255, unlike the 16-bit one in
    // USERS.SYS.
    r[107] = char(security);
    return r;
}

// Record n starts at byte (n - 1) * 400. Every field the door takes differs between the three, so
// a wrong record shows at once.
const std::string kUsers = user_record("CITY ONE", "555-0001", 10) +
                           user_record("CITY TWO", "555-0002", 20) +
                           user_record("CITY THREE", "555-0003", 30);

// What an unedited PcbSys and kUsers give. The name also serves as the alias. Fields not named
// here, such as ansi, keep DropSession's defaults.
const DropSession kFirstRecord = {.user_name = "JANE CALLER",
                                  .alias = "JANE CALLER",
                                  .location = "CITY ONE",
                                  .phone = "555-0001",
                                  .security_level = 10,
                                  .time_limit = 45,
                                  .node = 2,
                                  .baud_rate = 14400,
                                  .com_port = 2};

}  // namespace

using DropPcboardTest = DropFileTest;

TEST_F(DropPcboardTest, FieldsAndConversions) {
    struct Case {
        const char* what;
        // Changes the default files before they are written. A case touches just the bytes it is
        // about.
        std::function<void(PcbSys&, std::string& users)> edit;
        // Changes kFirstRecord to match. The number cases depend on signedness: the port is the
        // signed byte minus '0', so 'A' gives 65 - 48 = 17 and 0xFF gives -1 - 48 = -49. Node 200
        // becomes 200 - 256 = -56, while security 200 stays 200.
        std::function<void(DropSession&)> expect;
    } cases[] = {
        {"record 1", [](PcbSys&, std::string&) {}, [](DropSession&) {}},
        {"speed with leading blanks", [](PcbSys& p, std::string&) { p.put(18, " 9600"); },
         [](DropSession& s) { s.baud_rate = 9600; }},
        {"speed Local is a local session", [](PcbSys& p, std::string&) { p.put(18, "Local"); },
         [](DropSession& s) { s.baud_rate = 0; }},
        {"a NUL inside the speed is dropped",
         [](PcbSys& p, std::string&) {
             // The length 5 keeps the string from ending at the NUL. The literal is split because
             // "\000" would be read as one octal escape. Without the NUL the digits are 9600.
             p.put(18, std::string("96\0"
                                   "00",
                                   5));
         },
         [](DropSession& s) { s.baud_rate = 9600; }},
        {"name blanks around are stripped",
         [](PcbSys& p, std::string&) { p.put(84, "   JANE   CALLER         "); },
         [](DropSession& s) { s.user_name = s.alias = "JANE   CALLER"; }},
        {"a name of 25 blanks is empty",
         [](PcbSys& p, std::string&) { p.put(84, std::string(25, ' ')); },
         [](DropSession& s) { s.user_name = s.alias = ""; }},
        {"a NUL inside the name does not end it",
         [](PcbSys& p, std::string&) { p.put(84, std::string("JA\0NE CALLER", 12)); },
         [](DropSession& s) { s.user_name = s.alias = "JANE CALLER"; }},
        {"a name filling all 25 bytes",
         [](PcbSys& p, std::string&) { p.put(84, "ABCDEFGHIJKLMNOPQRSTUVWXY"); },
         [](DropSession& s) { s.user_name = s.alias = "ABCDEFGHIJKLMNOPQRSTUVWXY"; }},
        {"tabs are not blanks",
         [](PcbSys& p, std::string&) { p.put(84, "\tJANE\t" + std::string(19, ' ')); },
         [](DropSession& s) { s.user_name = s.alias = "\tJANE\t"; }},
        {"graphics N", [](PcbSys& p, std::string&) { p.put(11, "N"); },
         [](DropSession& s) { s.ansi = 0; }},
        {"graphics y in lower case", [](PcbSys& p, std::string&) { p.put(11, "y"); },
         [](DropSession& s) { s.ansi = 0; }},
        {"port 0 opens no port", [](PcbSys& p, std::string&) { p.b[125] = '0'; },
         [](DropSession& s) { s.com_port = 0; }},
        {"a port letter is out of range", [](PcbSys& p, std::string&) { p.b[125] = 'A'; },
         [](DropSession& s) { s.com_port = 17; }},
        {"the port byte is signed", [](PcbSys& p, std::string&) { p.b[125] = char(0xFF); },
         [](DropSession& s) { s.com_port = -49; }},
        {"negative minutes", [](PcbSys& p, std::string&) { p.word(109, 0xFFF6); },
         [](DropSession& s) { s.time_limit = -10; }},
        {"node 200 is signed", [](PcbSys& p, std::string&) { p.b[111] = char(200); },
         [](DropSession& s) { s.node = -56; }},
        {"security 200 is unsigned", [](PcbSys&, std::string& u) { u[107] = char(200); },
         [](DropSession& s) { s.security_level = 200; }},
        {"city and phone blanks are stripped",
         [](PcbSys&, std::string& u) {
             // Both replacements cover the old value and the blanks around it, and keep the record
             // length, so the security byte stays at 107.
             u.replace(25, 24, "  SPACED OUT            ");
             u.replace(61, 13, "   1-2-3     ");
         },
         [](DropSession& s) { s.location = "SPACED OUT", s.phone = "1-2-3"; }},
        {"the caller's record 3", [](PcbSys& p, std::string&) { p.word(23, 3); },
         [](DropSession& s) {
             // Number 3 picks the bytes from 800, so all three USERS fields change while those
             // from PCBOARD.SYS stay.
             s.location = "CITY THREE", s.phone = "555-0003", s.security_level = 30;
         }},
        {"the caller's record 2", [](PcbSys& p, std::string&) { p.word(23, 2); },
         [](DropSession& s) {
             s.location = "CITY TWO", s.phone = "555-0002", s.security_level = 20;
         }},
        {"record 0 reads the first", [](PcbSys& p, std::string&) { p.word(23, 0); },
         [](DropSession&) {}},
        {"a record past the end reads the first", [](PcbSys& p, std::string&) { p.word(23, 4); },
         [](DropSession&) {}},
        {"record 65535 reads the first", [](PcbSys& p, std::string&) { p.word(23, 65535); },
         [](DropSession&) {}},
        {"a record the file holds only in part reads the first",
         [](PcbSys& p, std::string& u) {
             // Record 3 needs bytes 800 to 1199, but only 200 of its 400 are left. It counts as
             // absent and the first record is used, with no error.
             p.word(23, 3);
             u.resize(1000);
         },
         [](DropSession&) {}},
        {"bytes after the 128 are not read", [](PcbSys& p, std::string&) { p.b += "trailing"; },
         [](DropSession&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The session is reset for each case, so a field the reader failed to set cannot pass with
        // the value from the case before.
        fresh_session();
        PcbSys sys;
        std::string users = kUsers;
        c.edit(sys, users);
        write_drop("pcboard.sys", sys.b);
        write_drop("users", users);
        DropSession want = kFirstRecord;
        c.expect(want);
        door_read_pcboard();
        EXPECT_EQ(drop_session_now(), want);
    }
}

// USERS.SYS as PCBoard-compatible BBSes write it: a 40-byte header, then
// the caller's record with NUL-terminated strings.
std::string users_sys(const std::string& city, const std::string& phone, uint16_t security) {
    // 40 header bytes and the first 107 of the record, just enough to include the security level.
    // The NUL filling ends each string that is shorter than its field.
    std::string r(40 + 107, '\0');
    r.replace(40, 11, "JANE CALLER");
    r.replace(66, city.size(), city);
    // This and the second phone lie directly behind the fields under test. A 25-letter city fills
    // 66 to 90 and a 14-digit phone 104 to 117, so a reader that looked for a NUL instead of
    // stopping at the width would pick up these texts too.
    r.replace(91, 6, "SECRET");
    r.replace(104, phone.size(), phone);
    r.replace(118, 8, "555-9999");
    // 300 is stored as 44 and 1. A reader that took only the low byte would report 44.
    r[145] = char(security & 0xFF);
    r[146] = char(security >> 8);
    return r;
}

// USERS.SYS is the fallback: it is read only when USERS is absent. The name, minutes, node, speed
// and port still come from PCBOARD.SYS.
TEST_F(DropPcboardTest, UsersSysInPlaceOfUsers) {
    struct Case {
        const char* what;
        std::string users_sys;
        bool users;  // the BBS's own USERS file is there too
        DropSession want;
    } cases[] = {
        {"city, business phone and a 16-bit security",
         users_sys("SOMEWHERE", "555-0100", 300),
         false,
         {.user_name = "JANE CALLER",
          .alias = "JANE CALLER",
          .location = "SOMEWHERE",
          .phone = "555-0100",
          .security_level = 300,
          .time_limit = 45,
          .node = 2,
          .baud_rate = 14400,
          .com_port = 2}},
        {"fields that fill their width have no NUL",
         users_sys(std::string(25, 'C'), std::string(14, '5'), 10) + "more of the record",
         false,
         {.user_name = "JANE CALLER",
          .alias = "JANE CALLER",
          .location = std::string(25, 'C'),
          .phone = std::string(14, '5'),
          .security_level = 10,
          .time_limit = 45,
          .node = 2,
          .baud_rate = 14400,
          .com_port = 2}},
        {"USERS is read when both are there", users_sys("SOMEWHERE", "555-0100", 300), true,
         kFirstRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the fixture again with a new host, so that no USERS file or console text of one
        // case reaches the next.
        TearDown();
        host = SimHost();
        SetUp();
        write_drop("pcboard.sys", PcbSys().b);
        write_drop("users.sys", c.users_sys);
        if (c.users) write_drop("users", kUsers);
        door_read_pcboard();
        EXPECT_EQ(drop_session_now(), c.want);
    }
    // Goes on in the last case's directory, where PCBOARD.SYS is still good. The file is one byte
    // short of 147, so the high byte of the security level is missing. USERS must go, or it would
    // be read instead.
    write_drop("users.sys", users_sys("X", "Y", 1).substr(0, 146));
    std::remove((dir + "/" + kHostDir + "users").c_str());
    EXPECT_PROGRAM_EXIT(door_read_pcboard(), 1);
    EXPECT_EQ(host.console_out,
              "\xFE Error reading file: " + std::string(kDir) + "USERS.SYS!\n\a\a");
}

TEST_F(DropPcboardTest, FileErrorsEndWithTheirMessages) {
    // Messages name the files by their DOS paths in capitals, though the tests create them in
    // lower case.
    const std::string sys = std::string(kDir) + "PCBOARD.SYS", users = std::string(kDir) + "USERS";
    struct Case {
        const char* what;
        // Puts the files in place for one failure. A file written below "pcboard.sys/" or "users/"
        // makes that name a directory, which is found but cannot be opened as a file.
        std::function<void()> make;
        // The whole output is compared, with its bells: a file that is missing or won't open ends
        // with the bells and then the newline, a short read with the newline first.
        std::string message;
    } cases[] = {
        {"no PCBOARD.SYS", [this] { write_drop("users", kUsers); },
         "\xFE ERROR: " + sys + " not found!\a\a\n"},
        {"PCBOARD.SYS a directory", [this] { write_drop("pcboard.sys/x", ""); },
         "\xFE ERROR opening file: " + sys + "!\a\a\n"},
        {"PCBOARD.SYS of 127 bytes",
         [this] {
             // One byte short of the 128. USERS is complete, so the error can only come from
             // PCBOARD.SYS.
             write_drop("pcboard.sys", PcbSys().b.substr(0, 127));
             write_drop("users", kUsers);
         },
         "\xFE Error reading file: " + sys + "!\n\a\a"},
        {"no USERS, after PCBOARD.SYS was read", [this] { write_drop("pcboard.sys", PcbSys().b); },
         "\xFE ERROR: " + users + " not found!\a\a\n"},
        {"USERS a directory",
         [this] {
             write_drop("pcboard.sys", PcbSys().b);
             write_drop("users/x", "");
         },
         "\xFE ERROR opening file: " + users + "!\a\a\n"},
        {"USERS of 399 bytes",
         [this] {
             write_drop("pcboard.sys", PcbSys().b);
             // One byte short of a single record. There is no earlier record to fall back on, so
             // this is an error, unlike a cut third record.
             write_drop("users", kUsers.substr(0, 399));
         },
         "\xFE Error reading file: " + users + "!\n\a\a"},
        {"an empty USERS and a caller's number",
         [this] {
             PcbSys p;
             // Record 2 is not there, and neither is the first record that would replace it, so
             // the fallback ends in a read error.
             p.word(23, 2);
             write_drop("pcboard.sys", p.b);
             write_drop("users", "");
         },
         "\xFE Error reading file: " + users + "!\n\a\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        c.make();
        // Every failure ends the program with code 1 rather than returning to the caller.
        EXPECT_PROGRAM_EXIT(door_read_pcboard(), 1);
        EXPECT_EQ(host.console_out, c.message);
        EXPECT_EQ(host.presents, 0) << "the screen must stay as it was";
    }
}

TEST(DoorStripSpaces, BlanksAtBothEndsGoTabsStay) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},     {" ", ""},        {"     ", ""},      {"a", "a"},     {"  a", "a"},
        {"a  ", "a"}, {" a b ", "a b"}, {"\ta\t", "\ta\t"}, {" \t ", "\t"},
    };
    for (const Case& c : cases) {
        // The function works in place, so each literal is copied into a writable buffer, which is
        // far longer than any input here.
        char s[32];
        strcpy(s, c.in);
        // Stripping stops at the first character that is not a blank: " \t " keeps its tab, and in
        // " a b " the inner blank stays. Text of blanks alone becomes empty.
        door_strip_spaces(s);
        EXPECT_STREQ(s, c.out) << "from \"" << c.in << "\"";
    }
}
