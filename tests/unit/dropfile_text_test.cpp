// The six text drop-file readers: each line's field and conversion, the
// lines skipped, the fields left at their initial values, the port and
// speed rules of a local session, line ends, long lines and short files.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "support/dropfile_fixture.h"

namespace {

// One variation on a TextFormat. The defaults make a bare name a full case: the base file is read
// as it stands and has to give the base session.
struct TextCase {
    const char* what;
    // Numbered from 1, as drop-file lines are counted. run() subtracts one and uses at(), so a
    // number outside the base file throws instead of testing nothing.
    std::map<int, std::string> lines{};  // line number -> replacement
    // Edits a copy of the format's expected session. It names only the fields that differ, and
    // stays empty where the changed input must not change the result.
    std::function<void(DropSession&)> expect{};
    size_t line_count = 0;  // keep only the first n lines; 0 keeps all
};

// A complete, valid file for one reader and the session it gives. Each test builds one and lets
// run() vary it.
struct TextFormat {
    const char* file;  // lower case, as written on disk
    // It takes no arguments and returns nothing: the reader looks for its file itself, and its
    // result is seen through drop_session_now().
    void (*reader)();
    std::vector<std::string> lines;
    // Fields not named in the initializer stay at DropSession's defaults. As whole sessions are
    // compared, this is also how a test shows that a reader leaves a field untouched.
    DropSession expected;
};

// run() multiplies the cases by three line endings. For each pair it builds the lines and the
// expected session, starts a fresh session, writes the file, calls the reader and compares. Tests
// where the set of files or the state of the host matters loop over their own cases and rebuild
// the fixture each time.
class DropTextTest : public DropFileTest {
protected:
    // Every case with CR LF ends, LF ends, and LF without a last line end.
    void run(const TextFormat& f, const std::vector<TextCase>& cases) {
        // The third ending matters most where the file stops at the last line the reader uses.
        // DOOR.SYS cut to 36 lines then ends in "Annie" with no line end, and the alias must still
        // be read whole.
        struct Ending {
            const char* eol;
            bool last;
        } endings[] = {{"\r\n", true}, {"\n", true}, {"\n", false}};
        for (const TextCase& c : cases) {
            // A copy for each case, so that a replaced or dropped line does not reach the next
            // one.
            std::vector<std::string> lines = f.lines;
            for (const auto& [n, text] : c.lines) lines.at(size_t(n - 1)) = text;
            if (c.line_count) lines.resize(c.line_count);
            DropSession want = f.expected;
            // Calling an empty std::function throws, hence the check.
            if (c.expect) c.expect(want);
            for (const Ending& e : endings) {
                SCOPED_TRACE(std::string(f.file) + ": " + c.what +
                             (e.eol[0] == '\r' ? " (CR LF)"
                              : e.last         ? " (LF)"
                                               : " (no last LF)"));
                // Needed before each ending, not only each case: values left by the previous read
                // would hide a field that the reader failed to set this time.
                fresh_session();
                write_lines(f.file, lines, e.eol, e.last);
                f.reader();
                EXPECT_EQ(drop_session_now(), want);
                // The session alone would not show this: after a successful read door_config_file
                // has to be null again.
                EXPECT_EQ(door_config_file, nullptr);
            }
        }
    }
};

// Input for the cuts. k80 is what an 80-character field keeps of either longer string. k200 still
// fits in one read of 255 characters, so the lines after it keep their places; k300 does not, and
// is used only on a last line.
const std::string k300(300, 'x'), k200(200, 'x'), k80(80, 'x');

// "line 1", "line 2", ... with the lines a reader uses put in.
std::vector<std::string> numbered(int count, const std::map<int, std::string>& used = {}) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
    for (const auto& [n, text] : used) lines.at(size_t(n - 1)) = text;
    return lines;
}

}  // namespace

TEST_F(DropTextTest, DoorSys) {
    // Ten of the 52 lines are used; the rest stay filler.
    std::vector<std::string> lines = numbered(52, {{1, "COM2:"},
                                                   {2, "14400"},
                                                   {4, "3"},
                                                   {10, "Ann Example"},
                                                   {11, "Somewhere, ST"},
                                                   {12, "555-0100"},
                                                   {15, "55"},
                                                   {19, "75"},
                                                   {20, "GR"},
                                                   {36, "Annie"}});
    TextFormat f{"door.sys",
                 door_read_door_sys,
                 lines,
                 {.user_name = "Ann Example",
                  .alias = "Annie",
                  .location = "Somewhere, ST",
                  .phone = "555-0100",
                  .security_level = 55,
                  .time_limit = 75,
                  .node = 3,
                  .baud_rate = 14400,
                  .com_port = 2}};
    auto local = [](DropSession& s) { s.com_port = 0, s.baud_rate = 0; };
    run(f,
        {
            {"the 52-line form"},
            {"the 36 lines the reader uses", {}, {}, 36},
            {"COM0: is local: no port and speed 0", {{1, "COM0:"}}, local},
            {"COM4 without a colon", {{1, "COM4"}}, [](DropSession& s) { s.com_port = 4; }},
            {"a port line of 3 characters names no port", {{1, "COM"}}, local},
            {"a port line of 2 characters names no port", {{1, "CO"}}, local},
            {"an empty port line names no port", {{1, ""}}, local},
            {"a speed above 16 bits",
             {{2, "115200"}},
             [](DropSession& s) { s.baud_rate = 115200; }},
            {"a speed without digits", {{2, "LOCAL"}}, [](DropSession& s) { s.baud_rate = 0; }},
            {"gr in lower case is no ANSI", {{20, "gr"}}, [](DropSession& s) { s.ansi = 0; }},
            {"GR with a blank after it is no ANSI",
             {{20, "GR "}},
             [](DropSession& s) { s.ansi = 0; }},
            {"NG is no ANSI", {{20, "NG"}}, [](DropSession& s) { s.ansi = 0; }},
            {"numbers take their leading digits",
             {{4, " 12 nodes"}, {15, "+7x"}},
             [](DropSession& s) { s.node = 12, s.security_level = 7; }},
            {"16-bit fields keep the low 16 bits",
             {{15, "65591"}, {19, "-5"}},
             [](DropSession& s) { s.security_level = 55, s.time_limit = -5; }},
            // Wrapped to 16 bits these would be negative: time up at once.
            {"99999 minutes are the most the limit holds",
             {{19, "99999"}},
             [](DropSession& s) { s.time_limit = 32767; }},
            {"32767 minutes stay", {{19, "32767"}}, [](DropSession& s) { s.time_limit = 32767; }},
            {"32768 minutes are clamped",
             {{19, "32768"}},
             [](DropSession& s) { s.time_limit = 32767; }},
            {"text is kept as it is, blanks and all",
             {{10, "  Ann  "}, {36, ""}},
             [](DropSession& s) { s.user_name = "  Ann  ", s.alias = ""; }},
            {"a long line is cut to 80 and the next line stays in place",
             {{10, k200}},
             [](DropSession& s) { s.user_name = k80; }},
            // A read takes at most 255 characters: the rest of a longer line
            // is the next line, as DOS's fgets hands it back.
            {"the rest of a line over 255 characters is the next line",
             {{35, std::string(255, 'z') + "Nan"}},
             [](DropSession& s) { s.alias = "Nan"; }},
            {"a line of exactly 255 characters leaves an empty next line",
             {{35, std::string(255, 'z')}},
             [](DropSession& s) { s.alias = ""; }},
            {"the 31-line form has no alias: the name is taken",
             {},
             [](DropSession& s) { s.alias = s.user_name; },
             31},
            {"a short form of 33 lines", {}, [](DropSession& s) { s.alias = s.user_name; }, 33},
            {"a short form of 35 lines", {}, [](DropSession& s) { s.alias = s.user_name; }, 35},
        });
}

// The user's name comes from two lines, 7 and 8, and the alias is a copy of the joined result. The
// node does not come from a line of the file; DorinfoNamedAfterTheNode covers it.
TEST_F(DropTextTest, Dorinfo) {
    // Written out in full, as all but a few of its lines are used. The 13th is optional, and 12
    // lines are the fewest accepted.
    TextFormat f{"dorinfo1.def",
                 door_read_dorinfo,
                 {"THE BBS", "SYS", "OP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                  "ANYTOWN, ST", "1", "30", "45", "-1"},
                 {.user_name = "JOHN SMITH",
                  .alias = "JOHN SMITH",
                  .location = "ANYTOWN, ST",
                  .security_level = 30,
                  .time_limit = 45,
                  .baud_rate = 2400,
                  .com_port = 1}};
    // Unlike in DOOR.SYS, port and speed are independent here: COM0 alone still leaves 2400. The
    // name is cut after joining: 78 f's, a blank and the "S" of SMITH make 80. When the first name
    // already fills the 80, neither blank nor last name is added.
    run(f,
        {
            {"first and last name joined; alias copied; phone and node untouched"},
            {"without the FOSSIL line", {}, {}, 12},
            {"COM0 and 0 BAUD is local",
             {{4, "COM0"}, {5, "0 BAUD,N,8,1"}},
             [](DropSession& s) { s.com_port = 0, s.baud_rate = 0; }},
            {"COM0 alone leaves the speed", {{4, "COM0"}}, [](DropSession& s) { s.com_port = 0; }},
            {"a short port line names no port", {{4, "C"}}, [](DropSession& s) { s.com_port = 0; }},
            {"graphics 2 is ANSI too", {{10, "2"}}},
            {"graphics 0 is no ANSI", {{10, "0"}}, [](DropSession& s) { s.ansi = 0; }},
            {"graphics 3 is no ANSI", {{10, "3"}}, [](DropSession& s) { s.ansi = 0; }},
            {"graphics 12 is no ANSI", {{10, "12"}}, [](DropSession& s) { s.ansi = 0; }},
            // WWIV's alias mode leaves line 8 empty: no blank after the name.
            {"an empty last name adds no blank",
             {{8, ""}},
             [](DropSession& s) { s.user_name = s.alias = "JOHN"; }},
            {"an empty first name takes the last alone",
             {{7, ""}},
             [](DropSession& s) { s.user_name = s.alias = "SMITH"; }},
            {"the joined name is cut to 80",
             {{7, std::string(78, 'f')}},
             [](DropSession& s) { s.user_name = s.alias = std::string(78, 'f') + " S"; }},
            {"a first name of 80 leaves no room",
             {{7, k200}},
             [](DropSession& s) { s.user_name = s.alias = k80; }},
        });
}

// How the reader chooses its file. DORINFO1.DEF wins whenever it exists. Otherwise exactly one
// file with a single digit or letter after DORINFO must be there; an underscore or two digits do
// not qualify. A digit gives the node, whereas the letter in DORINFOA.DEF leaves it at 1. With
// several candidates the program ends rather than guess between callers.
TEST_F(DropTextTest, DorinfoNamedAfterTheNode) {
    // The 12-line form, which is enough for a successful read.
    const std::string dorinfo =
        "THE BBS\nSYS\nOP\nCOM1\n2400 BAUD,N,8,1\n0\nJOHN\nSMITH\nX\n1\n30\n45\n";
    const std::string path = kDir;
    struct Case {
        const char* what;
        std::vector<std::string> files;  // the first one holds the caller
        int node = 1;                    // the node the file's name gives
        std::string message{};           // empty: JOHN SMITH is read
    } cases[] = {
        {"node 3's file", {"dorinfo3.def"}, 3},
        {"upper case and a node letter", {"DORINFOA.DEF"}},
        {"DORINFO1.DEF first", {"dorinfo1.def", "dorinfo2.def", "dorinfo3.def"}},
        {"other names do not count", {"dorinfo2.def", "dorinfo_.def", "dorinfo22.def"}, 2},
        {"several: which one is the caller's?",
         {"dorinfo2.def", "DORINFO3.DEF"},
         1,
         "\xFE ERROR: More than one drop file: " + path + "DORINFO2.DEF DORINFO3.DEF!\a\a\n"},
        {"none", {"dorinfo_.def"}, 1, "\xFE ERROR: " + path + "DORINFO1.DEF not found!\a\a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory has to start empty for each case. A dorinfo3.def left from the first one
        // would be a second candidate beside DORINFOA.DEF and turn that case into the "More than
        // one" error.
        TearDown();
        host = SimHost();
        SetUp();
        // A decoy has one line, too few for the reader, so choosing it cannot pass for a
        // successful read.
        for (size_t i = 0; i < c.files.size(); ++i)
            write_drop(c.files[i], i == 0 ? dorinfo : "WRONG\n");
        if (c.message.empty()) {
            door_read_dorinfo();
            EXPECT_STREQ(DoorSession.user_name, "JOHN SMITH");
            EXPECT_EQ(DoorSession.node, c.node);
        } else {
            // Both messages name the files in upper case with their DOS path, however they are
            // written on disk.
            EXPECT_PROGRAM_EXIT(door_read_dorinfo(), 1);
            EXPECT_EQ(host.console_out, c.message);
        }
    }
}

// The speed is a code, not a number of baud, and the codes do not rise with the speed: 0 is 2400
// but 1 is 300. Node and error correction sit near the end of the file, so shorter forms leave
// them at their defaults.
TEST_F(DropTextTest, Callinfo) {
    std::vector<std::string> lines = numbered(36, {{1, "Marty McFly"},
                                                   {2, "0"},
                                                   {3, "Hill Valley"},
                                                   {4, "30"},
                                                   {5, "55"},
                                                   {6, "COLOR"},
                                                   {17, "555-1985"},
                                                   {29, "COM2"},
                                                   {33, "Normal Connection"},
                                                   {35, "4"}});
    TextFormat f{"callinfo.bbs",
                 door_read_callinfo,
                 lines,
                 {.user_name = "Marty McFly",
                  .alias = "Marty McFly",
                  .location = "Hill Valley",
                  .phone = "555-1985",
                  .security_level = 30,
                  .time_limit = 55,
                  .node = 4,
                  .baud_rate = 2400,
                  .com_port = 2}};
    // The inner lambda captures by value because it runs later, inside run(), when the parameter b
    // no longer exists.
    auto speed = [](long b) { return [b](DropSession& s) { s.baud_rate = b; }; };
    run(f, {
               {"speed code 0 is 2400"},
               {"the 35 lines the reader uses", {}, {}, 35},
               {"speed code 1", {{2, "1"}}, speed(300)},
               {"speed code 2", {{2, "2"}}, speed(1200)},
               {"speed code 3", {{2, "3"}}, speed(9600)},
               {"speed code 4", {{2, "4"}}, speed(19200)},
               {"speed code 5 is local", {{2, "5"}}, speed(0)},
               {"speed code 6 is 38400", {{2, "6"}}, speed(38400)},
               // A code not in the table, with a port, is a remote caller.
               {"speed code 7 is the fastest speed", {{2, "7"}}, speed(115200)},
               {"speed code -1 is the fastest speed", {{2, "-1"}}, speed(115200)},
               {"speed code 65536 is no code", {{2, "65536"}}, speed(115200)},
               {"an unknown code without a port is local",
                {{2, "7"}, {29, "COM0"}},
                [](DropSession& s) { s.baud_rate = 0, s.com_port = 0; }},
               {"a bare port number", {{29, "1"}}, [](DropSession& s) { s.com_port = 1; }},
               {"a bare 0 names no port", {{29, "0"}}, [](DropSession& s) { s.com_port = 0; }},
               {"the 31-line form keeps node and error correction",
                {{33, "MNP/ARQ Connection"}},
                [](DropSession& s) { s.node = 1; },
                31},
               {"a 33-line form keeps the node",
                {{33, "MNP/ARQ Connection"}},
                [](DropSession& s) { s.node = 1, s.error_correcting = 1; },
                33},
               {"MONO is no ANSI", {{6, "MONO"}}, [](DropSession& s) { s.ansi = 0; }},
               {"an MNP/ARQ connection",
                {{33, "MNP/ARQ Connection"}},
                [](DropSession& s) { s.error_correcting = 1; }},
               {"MNP/ARQ only when exact", {{33, "MNP/ARQ Connection "}}},
               {"COM0 names no port", {{29, "COM0"}}, [](DropSession& s) { s.com_port = 0; }},
               {"an empty port line names no port",
                {{29, ""}},
                [](DropSession& s) { s.com_port = 0; }},
           });
}

// Here the flags are the words TRUE and FALSE, compared exactly, and the port is a bare number.
// The alias has no line of its own and is a copy of the name.
TEST_F(DropTextTest, Sfdoors) {
    std::vector<std::string> lines = numbered(25, {{2, "Ellen Ripley"},
                                                   {5, "9600"},
                                                   {6, "1"},
                                                   {7, "50"},
                                                   {10, "TRUE"},
                                                   {11, "40"},
                                                   {21, "FALSE"},
                                                   {24, "2"}});
    TextFormat f{"sfdoors.dat",
                 door_read_sfdoors,
                 lines,
                 {.user_name = "Ellen Ripley",
                  .alias = "Ellen Ripley",
                  .security_level = 40,
                  .time_limit = 50,
                  .node = 2,
                  .baud_rate = 9600,
                  .com_port = 1}};
    // "COM1" has no leading digits, so the port becomes 0. The speed stays 9600: in this format a
    // missing port does not clear it.
    run(f,
        {
            {"all fields; location and phone untouched"},
            {"the 24 lines the reader uses", {}, {}, 24},
            {"speed 0 and port 0 is local",
             {{5, "0"}, {6, "0"}},
             [](DropSession& s) { s.baud_rate = 0, s.com_port = 0; }},
            {"the port is the whole line: COM1 is 0",
             {{6, "COM1"}},
             [](DropSession& s) { s.com_port = 0; }},
            {"FALSE is no ANSI", {{10, "FALSE"}}, [](DropSession& s) { s.ansi = 0; }},
            {"true in lower case is no ANSI", {{10, "true"}}, [](DropSession& s) { s.ansi = 0; }},
            {"an error-correcting connection",
             {{21, "TRUE"}},
             [](DropSession& s) { s.error_correcting = 1; }},
        });
}

// The time left is given in seconds, so it has to be divided and clamped before it is stored as
// 16-bit minutes.
TEST_F(DropTextTest, ChainTxt) {
    std::vector<std::string> lines = numbered(32, {{2, "Neo"},
                                                   {3, "Thomas Anderson"},
                                                   {11, "90"},
                                                   {14, "1"},
                                                   {16, "3600"},
                                                   {20, "33600"},
                                                   {21, "1"}});
    TextFormat f{"chain.txt",
                 door_read_chain_txt,
                 lines,
                 {.user_name = "Thomas Anderson",
                  .alias = "Neo",
                  .security_level = 90,
                  .baud_rate = 33600,
                  .com_port = 1}};
    auto minutes = [](int m) { return [m](DropSession& s) { s.time_limit = m; }; };
    // The order of the steps shows in the numbers. 40000 seconds are 666 minutes, but wrapped to
    // 16 bits first they would be -25536 and give -425. 1966020 / 60 is exactly 32767, the most
    // that fits; 1966080 / 60 is 32768 and is clamped. An empty alias stays empty here, where the
    // DOOR.SYS reader falls back to the name only if the line is missing.
    run(f, {
               {"3600 seconds are 60 minutes; location, phone, node untouched"},
               {"the 21 lines the reader uses", {}, {}, 21},
               {"119 seconds are 1 minute", {{16, "119"}}, minutes(1)},
               {"59 seconds are no minute", {{16, "59"}}, minutes(0)},
               {"-90 seconds truncate toward zero", {{16, "-90"}}, minutes(-1)},
               {"seconds past 16 bits", {{16, "70000"}}, minutes(1166)},
               {"seconds past 32767", {{16, "40000"}}, minutes(666)},
               {"the most minutes the limit holds", {{16, "1966020"}}, minutes(32767)},
               {"more is clamped, never negative", {{16, "1966080"}}, minutes(32767)},
               {"far more is clamped", {{16, "99999999"}}, minutes(32767)},
               {"ANSI 0", {{14, "0"}}, [](DropSession& s) { s.ansi = 0; }},
               {"speed 0 and port 0 is local",
                {{20, "0"}, {21, "0"}},
                [](DropSession& s) { s.baud_rate = 0, s.com_port = 0; }},
               {"the alias is only line 2", {{2, ""}}, [](DropSession& s) { s.alias = ""; }},
           });
}

// Many neighbouring lines look alike, so a reader off by one line could still find a plausible
// value. The cases change one of them at a time.
TEST_F(DropTextTest, TribbsSys) {
    TextFormat f{"tribbs.sys",
                 door_read_tribbs_sys,
                 {"9", "Dana Scully", "PASS", "80", "Y", "Y", "120", "202-555-0113", "Washington",
                  "02/23/64", "4", "1", "28800", "57600", "Y", "N", "Y", "The BBS", "Starbuck"},
                 {.user_name = "Dana Scully",
                  .alias = "Starbuck",
                  .phone = "202-555-0113",
                  .security_level = 80,
                  .time_limit = 120,
                  .node = 4,
                  .baud_rate = 28800,
                  .com_port = 1}};
    run(f, {
               {"all fields; location untouched"},
               {"N is no ANSI", {{6, "N"}}, [](DropSession& s) { s.ansi = 0; }},
               {"y in lower case is no ANSI", {{6, "y"}}, [](DropSession& s) { s.ansi = 0; }},
               {"an error-correcting connection",
                {{16, "Y"}},
                [](DropSession& s) { s.error_correcting = 1; }},
               {"speed 0 and port 0 is local",
                {{12, "0"}, {13, "0"}},
                [](DropSession& s) { s.baud_rate = 0, s.com_port = 0; }},
               {"a long alias is cut", {{19, k300}}, [](DropSession& s) { s.alias = k80; }},
           });
}

// Each comm type tried here gives a remote caller on COM1, type 0 included. For that reason a
// speed of 0 becomes 115200 instead of marking a local session.
TEST_F(DropTextTest, Door32Sys) {
    TextFormat f{"door32.sys",
                 door_read_door32_sys,
                 {"2", "-1", "38400", "Example BBS v3.20", "17", "Kara Thrace", "Starbuck", "40",
                  "90", "1", "3"},
                 {.user_name = "Kara Thrace",
                  .alias = "Starbuck",
                  .security_level = 40,
                  .time_limit = 90,
                  .node = 3,
                  .baud_rate = 38400,
                  .com_port = 1}};
    // The session only knows ANSI on or off: emulation 0 turns it off, and 1 to 4 all turn it on.
    auto ansi = [](int a) { return [a](DropSession& s) { s.ansi = a; }; };
    run(f, {
               {"a telnet caller on standard input and output"},
               {"comm type 0 is a remote caller too", {{1, "0"}}},
               {"a serial caller", {{1, "1"}, {2, "-1"}}},
               {"speed 0 is the fastest speed, never local",
                {{3, "0"}},
                [](DropSession& s) { s.baud_rate = 115200; }},
               {"emulation 0 is no ANSI", {{10, "0"}}, ansi(0)},
               {"AVATAR takes ANSI", {{10, "2"}}, ansi(1)},
               {"RIP takes ANSI", {{10, "3"}}, ansi(1)},
               {"max graphics takes ANSI", {{10, "4"}}, ansi(1)},
               {"99999 minutes left are clamped",
                {{9, "99999"}},
                [](DropSession& s) { s.time_limit = 32767; }},
           });
}

// Comm type and handle together decide what the machine is told. Type 1 gives "fd:" and type 2
// "telnet-fd:" before the handle. With handle -1, or with type 0 whatever its handle, no line is
// named. Handle 0 is a real one: type 1 with it gives "fd:0".
TEST_F(DropTextTest, Door32HandlesNameTheCallersLine) {
    struct Case {
        const char* comm_type;
        const char* handle;
        const char* line;  // what the machine is told for COM1; "" nothing
    } cases[] = {
        {"2", "-1", ""},
        {"0", "-1", ""},
        {"0", "5", ""},
        {"1", "-1", ""},
        {"1", "0", "fd:0"},
        {"1", "7", "fd:7"},
        {"2", "7", "telnet-fd:7"},
        {"2", "12", "telnet-fd:12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.comm_type) + " " + c.handle);
        // A new host for each case, since a line named in an earlier case would still be there
        // when the next expects none.
        TearDown();
        host = SimHost();
        SetUp();
        write_lines("door32.sys", {c.comm_type, c.handle, "38400", "BBS", "1", "Kara Thrace",
                                   "Starbuck", "40", "90", "1", "3"});
        door_read_door32_sys();
        // Index 0 belongs to COM1, the port the session is given in every case.
        EXPECT_EQ(host.named_lines[0], c.line);
        EXPECT_EQ(DoorSession.com_port, 1);
    }
    // A handle the door did not inherit ends it with the machine's reason.
    host.refuse_lines = "telnet-fd:9: not an open descriptor";
    // Type 2 with handle 9 leads to the line named in the refusal. The reader puts its own words
    // and the handle before the machine's reason.
    write_lines("door32.sys", {"2", "9", "38400", "BBS", "1", "Kara", "K", "40", "90", "1", "3"});
    EXPECT_PROGRAM_EXIT(door_read_door32_sys(), 1);
    EXPECT_EQ(host.console_out,
              "\xFE ERROR: No connection on handle 9 of DOOR32.SYS: telnet-fd:9: not an open "
              "descriptor!\a\a\n");
}

// The file opens, but its text stops after two lines, so the result is the reading error. The
// literal is split after \x1A because a hex escape takes every hex digit that follows, and the "3"
// would become part of it.
TEST_F(DropTextTest, ACtrlZEndsTheFile) {
    // DOS BBSes may end a drop file with Ctrl-Z; in text mode it is the end.
    write_drop("tribbs.sys",
               "9\r\nDana\r\n\x1A"
               "3\r\n4\r\n");
    EXPECT_PROGRAM_EXIT(door_read_tribbs_sys(), 1);
    // In this message the line end comes before the two bells; in the "not found" and "opening"
    // messages it comes after them.
    EXPECT_EQ(host.console_out, "\xFE Error reading file: C:\\BBS\\NODE1\\TRIBBS.SYS!\n\a\a");
}

// Runs the seven readers through the same four failures and checks that each ends the program with
// code 1 and names its own file. A missing file, one that cannot be opened and one that ends too
// early have different messages.
TEST_F(DropTextTest, FileErrorsEndWithTheirMessages) {
    // short_lines marks the lower edge of what the other tests accept: DOOR.SYS is read with 31
    // lines and fails with 30, CHAIN.TXT with 21 and 20. A reader that comes to need more or fewer
    // lines needs a new number here.
    struct Reader {
        const char* file;  // on disk
        const char* dos;   // as the message names it
        void (*reader)();
        size_t short_lines;  // one line fewer than the file must have
    } readers[] = {
        {"door.sys", "DOOR.SYS", door_read_door_sys, 30},
        {"dorinfo1.def", "DORINFO1.DEF", door_read_dorinfo, 11},
        {"callinfo.bbs", "CALLINFO.BBS", door_read_callinfo, 30},
        {"sfdoors.dat", "SFDOORS.DAT", door_read_sfdoors, 23},
        {"chain.txt", "CHAIN.TXT", door_read_chain_txt, 20},
        {"tribbs.sys", "TRIBBS.SYS", door_read_tribbs_sys, 18},
        {"door32.sys", "DOOR32.SYS", door_read_door32_sys, 10},
    };
    const std::string path = std::string(kDir);
    for (const Reader& r : readers) {
        // Built anew for each reader, since the messages and the lambdas use r. The lambdas hold
        // it by reference and are called within the same pass of the loop.
        struct Case {
            const char* what;
            std::function<void()> make;
            std::string message;
        } cases[] = {
            {"missing", [] {}, "\xFE ERROR: " + path + r.dos + " not found!\a\a\n"},
            {"a directory", [&] { write_drop(std::string(r.file) + "/x", ""); },
             "\xFE ERROR opening file: " + path + r.dos + "!\a\a\n"},
            {"empty", [&] { write_drop(r.file, ""); },
             "\xFE Error reading file: " + path + r.dos + "!\n\a\a"},
            {"one line short", [&] { write_lines(r.file, numbered(int(r.short_lines))); },
             "\xFE Error reading file: " + path + r.dos + "!\n\a\a"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.file) + ": " + c.what);
            // What the last case made has to be gone: "missing" needs an empty place, and a
            // directory cannot be created where a file of that name remains.
            TearDown();
            host = SimHost();
            SetUp();
            // Only after SetUp(), which prepares the place the file is written to. Writing "x"
            // below the drop file's name makes that name a directory: it exists, so the failure is
            // in opening and not in finding it.
            c.make();
            EXPECT_PROGRAM_EXIT(r.reader(), 1);
            EXPECT_EQ(host.console_out, c.message);
            // These errors go to the console as plain text, without the simulated screen being
            // shown.
            EXPECT_EQ(host.presents, 0) << "the screen must stay as it was";
        }
    }
}

TEST_F(DropTextTest, AFileWithoutReadRightIsUnopenable) {
    // 21 lines are enough for this reader, so the missing read right is the one thing that can
    // stop it.
    write_lines("chain.txt", numbered(21));
    // An ASSERT, because with the file still readable the rest would prove nothing.
    ASSERT_EQ(chmod((dir + "/" + kHostDir + "chain.txt").c_str(), 0), 0);
    // Root reads any file, so the reader runs in a child that has given root
    // up (the scratch directory opened to it first); it prints what the
    // console showed and ends with the program's exit code.
    EXPECT_EXIT(
        {
            if (geteuid() == 0) {
                // The order matters: the directory is opened while the child is still root, and
                // the group is changed before the user, as afterwards the right to do so is gone.
                // Exit code 99 keeps a failed preparation apart from the expected 1.
                if (chmod(dir.c_str(), 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(99);
            }
            int code = -1;
            try {
                // If the reader returns normally, code stays -1 and the child does not end with 1,
                // so the test fails. The console text goes to stderr because EXPECT_EXIT matches
                // its pattern there; the unescaped dots in the pattern match the backslashes of
                // the path.
                door_read_chain_txt();
            } catch (const SimExit& e) {
                code = e.code;
            }
            fputs(host.console_out.c_str(), stderr);
            _exit(code);
        },
        testing::ExitedWithCode(1), "^\xFE ERROR opening file: C:.BBS.NODE1.CHAIN\\.TXT!\a\a\n$");
}
