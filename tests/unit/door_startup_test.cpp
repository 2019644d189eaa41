// Start-up: command line, configuration file, local logon, the order of
// door_init, its fatal messages and the exit handler.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "comm/com.h"
#include "door/door.h"
#include "platform/host/host_sim.h"
#include "support/sim_fixture.h"

namespace {

const char kFiveLines[] = "GAP\r\nC:\\BBS\\NODE1\r\nfree text\r\nJoe Sysop\r\n19200\r\n";

// Tests call init and then look at DoorSession, ComSession and the simulated host. A fatal
// start-up ends in a thrown exit, so such calls go through EXPECT_PROGRAM_EXIT with the code they
// expect.
class DoorStartup : public SimPcTest {
protected:
    // Runs door_init with these arguments; the program name comes first.
    void init(std::vector<std::string> args) {
        args.insert(args.begin(), "yarrow");
        // The pointers in argv_ point into the strings of storage_, so storage_ must be filled
        // first and left alone afterwards; both are members so that the arguments outlive this
        // call.
        storage_ = args;
        argv_.clear();
        for (auto& a : storage_) argv_.push_back(a.data());
        // The closing null is what C promises after the last argument. It is not counted, which is
        // why argc comes from storage_ and not from argv_.
        argv_.push_back(nullptr);
        door_init(int(storage_.size()), argv_.data());
    }
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

// A remote caller on COM1 at 2400 bit/s: the 52-line DOOR.SYS in the node
// directory (the fields start-up does not look at are left empty) and the
// line behind COM1.
class DoorStartupRemote : public DoorStartup {
protected:
    // A test that replaces host loses the line plugged in here, so it must call SetUp again before
    // it starts the door.
    void SetUp() override {
        DoorStartup::SetUp();
        host.lines[0] = &caller;
    }
    void write_door_sys() {
        std::string text;
        for (int n = 1; n <= 52; ++n) {
            const char* field = n == 1 ? "COM1:" : n == 2 ? "2400" : n == 10 ? "Remote Caller" : "";
            text += std::string(field) + "\r\n";
        }
        write_file("bbs/node1/door.sys", text);
    }
    void write_config(const std::string& node_dir, const std::string& locked_speed) {
        write_file("door.cfg",
                   "GAP\r\n" + node_dir + "\r\nx\r\nJoe Sysop\r\n" + locked_speed + "\r\n");
    }
    // It keeps the address of host, which stays right when a test assigns a new SimHost to the
    // same object. The line itself is not made anew between the cases of a loop, so what it
    // recorded earlier is still there.
    SimLine caller{&host};
};

}  // namespace

// The table goes from no argument at all to a file with five lines and a bad type. Four lines are
// one too few, even for a local session. The last row shows that the type is compared whole: "GAP
// " with a trailing blank is refused, and the message repeats the blank.
TEST_F(DoorStartup, FatalMessagesEndWithCodeOneAndLeaveTheScreenAlone) {
    struct Case {
        const char* config;  // null: no file
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {nullptr, {}, "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
        {nullptr, {"door.cfg"}, "\xFE ERROR: Unable to open file: DOOR.CFG!\a\a\n"},
        {"GAP\nC:\\BBS\nx\nSysop\n",
         {"door.cfg", "LOCAL"},
         "\xFE Error reading file: DOOR.CFG!\n\a\a"},
        {"XYZ\nC:\\BBS\nx\nSysop\n0\n", {"door.cfg"}, "\xFE Invalid BBS type XYZ!\a\a\n"},
        {"GAP \nC:\\BBS\nx\nSysop\n0\n", {"door.cfg"}, "\xFE Invalid BBS type GAP !\a\a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The framework sets the fixture up once per test, not per case, so each round takes it
        // down, puts a fresh machine in place and sets it up again. The order matters: SetUp has
        // to work on the new host, and files are written only after it.
        TearDown();
        host = SimHost();
        SetUp();
        if (c.config) write_file("door.cfg", c.config);
        // Counting starts here, so that frames drawn while the fixture was set up are not blamed
        // on door_init.
        host.presents = 0;
        EXPECT_PROGRAM_EXIT(init(c.args), 1);
        EXPECT_EQ(host.console_out, c.message);
        EXPECT_EQ(host.presents, 0) << "the screen must stay as it was";
    }
}

// The first answer is empty, so the prompt appears twice. The type line holds nonsense on purpose:
// a local session does not check it, and takes "local" in small letters and lines after the fifth
// as well. The locked speed is read, yet baud_rate stays 0, which marks the session as local.
TEST_F(DoorStartup, LocalLogonAsksUntilANameIsGiven) {
    write_file("door.cfg", "anything at all\nc:\\bbs\nx\nJoe Sysop\n19200\nmore lines\n");
    host.console_lines = {"", "John Q Public"};
    init({"door.cfg", "local"});
    EXPECT_EQ(host.console_out,
              "\xFE Local Logon\n\xFE Please enter your name: \xFE Please enter your name: ");
    EXPECT_STREQ(DoorSession.user_name, "John Q Public");
    EXPECT_STREQ(DoorSession.alias, "John Q Public");
    EXPECT_STREQ(DoorSession.first_name, "John");
    EXPECT_STREQ(DoorSession.sysop_name, "Joe Sysop");
    EXPECT_STREQ(DoorSession.dropfile_dir, "c:\\bbs") << "left exactly as read in a local session";
    EXPECT_EQ(DoorSession.locked_speed, 19200);
    EXPECT_EQ(ComSession.baud_rate, 0);
    EXPECT_EQ(ComSession.irq, 0);
    EXPECT_EQ(DoorSession.time_limit, 60);
    EXPECT_EQ(DoorSession.node, 1);
    EXPECT_EQ(DoorSession.ansi, 1);
}

// Once the empty answers are used up, the input reports its end; a prompt that only repeats on an
// empty name would never return. The 14 characters compared are the whole first line, its line
// break included.
TEST_F(DoorStartup, LocalLogonAtEndOfInputEndsInsteadOfAskingForEver) {
    write_file("door.cfg", kFiveLines);
    host.console_lines = {"", ""};
    host.console_eof = true;
    EXPECT_PROGRAM_EXIT(init({"door.cfg", "LOCAL"}), 1);
    EXPECT_NE(host.console_out.find("standard input has ended"), std::string::npos);
    EXPECT_EQ(host.console_out.compare(0, 14, "\xFE Local Logon\n"), 0);
}

// Names of 300 and 120 characters both come out as exactly 80, which also shows that the fields
// are terminated. The directory is not shortened, since a cut path would name another place.
TEST_F(DoorStartup, OverlongLinesAreCutToTheirFields) {
    std::string name(300, 'n'), sysop(120, 's');
    write_file("door.cfg", "GAP\n" + std::string(200, 'd') + "\nx\n" + sysop + "\n0\n");
    host.console_lines = {name};
    init({"door.cfg", "LOCAL"});
    EXPECT_EQ(std::string(DoorSession.sysop_name), std::string(80, 's'));
    EXPECT_EQ(std::string(DoorSession.user_name), std::string(80, 'n'));
    EXPECT_EQ(strlen(DoorSession.dropfile_dir), 200u) << "a path line is kept whole";
}

TEST_F(DoorStartup, PathLinesAsLongAsTheHostAllows) {
    // Line 2 names a host directory as deep as a path may be, in either
    // case, with or without its trailing separator.
    std::string below;
    while (below.size() < PC_PATH_MAX - 200 - dir.size()) below += "/a-rather-long-directory-name";
    // Form 0 is the path as it is, form 1 has a trailing slash and form 2 is in capitals, although
    // the directories on disk are in small letters.
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        TearDown();
        host = SimHost();
        SetUp();
        // The loop above adds 29 characters at a time and stops at the first length that reaches
        // its bound, so dir and below together come to between PC_PATH_MAX - 200 and PC_PATH_MAX -
        // 172. That leaves room for a slash and the drop file's name.
        std::string deep = dir + below, line = deep;
        if (form == 1) line += "/";
        if (form == 2) door_str_upper(line.data());
        ASSERT_EQ(system(("mkdir -p " + deep).c_str()), 0);
        std::string chain = "x\nNeo\nThomas Anderson\n";
        for (int i = 4; i <= 21; ++i) chain += i == 20 ? "9600\n" : i == 21 ? "1\n" : "0\n";
        // write_file takes names relative to the scratch directory, so the leading slash of below
        // is dropped.
        write_file(below.substr(1) + "/chain.txt", chain);
        write_file("door.cfg", "WWIV\n" + line + "\nx\nSysop\n0\n");
        init({"door.cfg"});
        EXPECT_STREQ(DoorSession.user_name, "Thomas Anderson");
        // Forms 0 and 2 come without a separator and must get one, since the drop file's name is
        // appended to this directory. For a host path it is a slash, not a backslash.
        EXPECT_EQ(std::string(DoorSession.dropfile_dir).back(), '/');
    }
}

// With its leading slash the line is one character longer than PC_PATH_MAX. Unlike an overlong
// name it is not cut but ends the start-up, and the message gives the number of the line at fault.
TEST_F(DoorStartup, APathLineLongerThanTheHostAllowsIsAMessage) {
    write_file("door.cfg", "GAP\n/" + std::string(PC_PATH_MAX, 'd') + "\nx\nSysop\n0\n");
    EXPECT_PROGRAM_EXIT(init({"door.cfg"}), 1);
    EXPECT_EQ(host.console_out,
              "\xFE ERROR: Line 2 is too long for a path in file: DOOR.CFG!\a\a\n");
}

TEST_F(DoorStartup, InitClearsTheScreenDrawsTheBarAndNotesTheStartTime) {
    write_file("door.cfg", kFiveLines);
    host.set_time_of_day(23, 59, 30, 99);
    host.console_lines = {"Jane Caller"};
    init({"door.cfg", "LOCAL"});
    EXPECT_EQ(DoorSession.start_hour, 23);
    EXPECT_EQ(DoorSession.start_minute, 59);
    EXPECT_EQ(DoorSession.start_second, 30);
    // Row 1 stands for the cleared area, with attribute 7; rows 24 and 25 hold the status bar in
    // 0x70, with the caller's name and the mark of a local session.
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    EXPECT_EQ(cell_attr(1, 1), 7);
    EXPECT_EQ(row_text(24, 2, 11), "Jane Caller");
    EXPECT_EQ(cell_attr(24, 1), 0x70);
    EXPECT_EQ(row_text(25, 52, 7), "(LOCAL)");
    // Cursor positions count from 0, while row_text and cell_attr count from 1. Drawing the bar
    // must not leave the cursor down there, or the door's first output would land on it.
    PcCursor c = pc_cursor_get();
    EXPECT_EQ(c.row0, 0);
    EXPECT_EQ(c.col0, 0);
}

TEST_F(DoorStartup, ExitHandlerRestoresColourPausesAndClearsTheScreen) {
    write_file("door.cfg", kFiveLines);
    host.console_lines = {"Jane Caller"};
    init({"door.cfg", "LOCAL"});
    // After door_init the first row is already blank with attribute 7, so a coloured letter and a
    // moved cursor are needed to make the clearing at exit visible.
    pc_video_memory(0xB800)[0] = 'X';
    pc_video_memory(0xB800)[1] = 0x1F;
    pc_cursor_set(10, 10);
    int64_t before = host.clock_us;
    EXPECT_PROGRAM_EXIT(pc_exit(0), 0);
    // The clock counts microseconds, so this is a pause of at least one second, which lets the
    // last text be read before the screen is cleared.
    EXPECT_GE(host.clock_us - before, 1000000);
    // The loop takes in rows 24 and 25 as well: the status bar must go too. The attribute is read
    // in column 80 to show that the clearing reaches the right edge.
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_text(row), std::string(80, ' ')) << "row " << row;
        EXPECT_EQ(cell_attr(row, 80), 7);
    }
    PcCursor c = pc_cursor_get();
    EXPECT_EQ(c.row0 * 100 + c.col0, 0);
}

// A drop file naming a port has a caller on that port, whatever its speed
// line holds; the locked speed, or 38400, stands in for the speed.
TEST_F(DoorStartup, APortNamedInTheDropFileMakesARemoteSession) {
    // A speed that can be read wins: "2400" stays 2400. "xyz" and "0" give way to the locked
    // speed, and to 38400 when that is 0 too. COM0 means no port, so the result is 0 even with a
    // locked speed of 19200.
    struct Case {
        const char* port;
        const char* speed;
        const char* locked;
        int32_t baud;
    } cases[] = {
        {"COM1:", "xyz", "19200", 19200}, {"COM1:", "xyz", "0", 38400}, {"COM2:", "0", "0", 38400},
        {"COM1:", "2400", "0", 2400},     {"COM0:", "xyz", "19200", 0}, {"COM0:", "2400", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.speed + " locked " + c.locked);
        TearDown();
        host = SimHost();
        SetUp();
        write_file("door.cfg", std::string("GAP\r\nC:\\\r\nx\r\nSysop\r\n") + c.locked + "\r\n");
        std::string door_sys = std::string(c.port) + "\r\n" + c.speed + "\r\n";
        for (int line = 3; line <= 36; ++line) door_sys += line == 10 ? "Jo Caller\r\n" : "1\r\n";
        write_file("DOOR.SYS", door_sys);
        // Arrays rather than literals, because argv holds pointers to writable characters.
        static char prog[] = "yarrow", cfg[] = "door.cfg";
        char* argv[] = {prog, cfg, nullptr};
        // door_read_config takes no parameters, so the name of the configuration file has to be
        // handed over here first.
        door_keep_arguments(2, argv);
        door_read_config();
        EXPECT_EQ(ComSession.baud_rate, c.baud);
    }
}

// A file on an endless device is read no further than a line can be long.
TEST_F(DoorStartup, ALineWithoutEndIsTheEndOfTheFile) {
    write_file("door.cfg", std::string(70000, 'G'));
    static char prog[] = "yarrow", cfg[] = "door.cfg";
    char* argv[] = {prog, cfg, nullptr};
    // The simulated exit arrives as a SimExit exception that carries the code. If door_init came
    // back instead, FAIL would report it and leave the test.
    try {
        door_init(2, argv);
        FAIL() << "door_init returned";
    } catch (const SimExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    // The message is the one a file with too few lines gets, since the overlong line counts as the
    // end of the file and nothing was read before it.
    EXPECT_EQ(host.console_out, "\xFE Error reading file: DOOR.CFG!\n\a\a");
}

TEST_F(DoorStartupRemote, ThePortRunsAtTheLockedSpeedElseAtTheCallersSpeed) {
    struct Case {
        const char* locked;
        uint32_t bps;
    } cases[] = {{"19200", 19200}, {"0", 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        TearDown();
        host = SimHost();
        SetUp();
        write_config("C:\\BBS\\NODE1\\", c.locked);
        write_door_sys();
        init({"door.cfg"});
        // The locked speed sets only the port: in the first case the line runs at 19200 while
        // baud_rate keeps the 2400 of the drop file. The second case must bring the line down to
        // 2400, so a value left over from the first would be noticed.
        EXPECT_EQ(ComSession.baud_rate, 2400);
        EXPECT_EQ(caller.bps, c.bps);
        // The port is closed while the host it was opened on is still there; the next round
        // replaces that host.
        com_close();
    }
}

TEST_F(DoorStartupRemote, ArgumentTwoIsTheInterruptLineCheckedAfterTheDropFile) {
    struct Case {
        const char* arg;
        bool drop_file;
        int irq;              // ComSession.irq when start-up goes on
        uint8_t mask_bit;     // the line's bit in the first controller's mask
        std::string message;  // when it ends
    } cases[] = {
        {"5", true, 5, 0x20, ""},
        {"COM2", true, 0, 0x10, ""},  // no digits: the port's standard line
        {"-1", true, 0, 0, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
        {"16", true, 0, 0, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
        // The drop file is read first: its absence is what the caller hears of.
        {"-1", false, 0, 0, "\xFE ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arg) + (c.drop_file ? "" : " without a drop file"));
        TearDown();
        host = SimHost();
        SetUp();
        write_config("C:\\BBS\\NODE1\\", "0");
        if (c.drop_file) write_door_sys();
        if (!c.message.empty()) {
            EXPECT_PROGRAM_EXIT(init({"door.cfg", c.arg}), 1);
            EXPECT_EQ(host.console_out, c.message);
            continue;
        }
        uint8_t mask_before = pc_inp(0x21);
        init({"door.cfg", c.arg});
        EXPECT_EQ(ComSession.irq, c.irq);
        EXPECT_EQ(pc_inp(0x21), mask_before & ~c.mask_bit) << "the line's bit opened, only it";
        com_close();
    }
}

// A separator is added to a directory that lacks one, so an empty line becomes a single backslash.
// No drop file is written; the message then shows the path that was built.
TEST_F(DoorStartupRemote, AnEmptyNodeDirectoryLineIsTheRootDirectory) {
    write_config("", "0");
    EXPECT_PROGRAM_EXIT(init({"door.cfg"}), 1);
    EXPECT_STREQ(DoorSession.dropfile_dir, "\\");
    EXPECT_EQ(host.console_out, "\xFE ERROR: \\DOOR.SYS not found!\a\a\n");
}

namespace {

// DOOR.SYS lines 1 to 36: the port, the speed and the name as given, every
// other line "1".
std::string door_sys(const std::string& port, const std::string& speed, const std::string& name) {
    // The port is a std::string, so one with a NUL inside reaches the file at its full length.
    std::string text = port + "\r\n" + speed + "\r\n";
    for (int line = 3; line <= 36; ++line) text += (line == 10 ? name : "1") + "\r\n";
    return text;
}

// CALLINFO.BBS: the speed code on line 2 and the port on line 29.
std::string callinfo(const std::string& code, const std::string& port) {
    // The file has 35 lines, with the caller's name on the first. The name is fixed here, so a
    // test that needs a missing name has to build its own file.
    std::string text;
    for (int line = 1; line <= 35; ++line)
        text += (line == 1 ? "Jo Caller" : line == 2 ? code : line == 29 ? port : "1") + "\r\n";
    return text;
}

// A PCBOARD.SYS with the speed field and the port byte given.
std::string pcboard_sys(const std::string& speed, char port) {
    std::string b(128, ' ');
    // Each replacement is as long as what it replaces, so the record stays at 128 bytes and the
    // offsets further on hold. An empty speed leaves the blanks in the field.
    b.replace(18, speed.size(), speed);
    b.replace(84, 9, "Jo Caller");
    b[109] = 30;
    b[110] = 0;
    b[111] = 1;
    // The port is stored as a character, '1' and not the number 1.
    b[125] = port;
    return b;
}

// Runs only the reading part of start-up, with door.cfg as the one argument. The array is static
// as well as the strings, so it is still valid after this function returns. The configuration and
// the drop file must be written before the call.
void read_config() {
    static char prog[] = "yarrow", cfg[] = "door.cfg";
    static char* argv[] = {prog, cfg, nullptr};
    door_keep_arguments(2, argv);
    door_read_config();
}

}  // namespace

// A drop file's own word for a local logon holds whatever port it names;
// only a speed the file does not explain makes a named port remote.
TEST_F(DoorStartup, LocalMarkersStayLocalWhenAPortIsNamed) {
    // Speed code 5 and the word "Local" give 0 with or without a port. Blanks or "0" in
    // PCBOARD.SYS explain nothing, so a named port makes them 38400, while " 2400" is read past
    // its leading blank. The configuration's locked speed is 0 in every row, so it cannot be the
    // source of a result.
    struct Case {
        const char* what;
        const char* keyword;
        const char* file;
        std::string bytes;
        int32_t baud;  // 0: local
    } cases[] = {
        {"CALLINFO code 5, COM1", "WC", "CALLINFO.BBS", callinfo("5", "COM1"), 0},
        {"CALLINFO code 5, no port", "WC", "CALLINFO.BBS", callinfo("5", "COM0"), 0},
        {"CALLINFO code 9, COM1", "WC", "CALLINFO.BBS", callinfo("9", "COM1"), 115200},
        {"CALLINFO code 3, COM2", "WC", "CALLINFO.BBS", callinfo("3", "COM2"), 9600},
        {"PCBOARD Local, port 1", "PCB", "PCBOARD.SYS", pcboard_sys("Local", '1'), 0},
        {"PCBOARD Local, port 0", "PCB", "PCBOARD.SYS", pcboard_sys("Local", '0'), 0},
        {"PCBOARD blanks, port 2", "PCB", "PCBOARD.SYS", pcboard_sys("", '2'), 38400},
        {"PCBOARD 0, port 1", "PCB", "PCBOARD.SYS", pcboard_sys("0", '1'), 38400},
        {"PCBOARD 2400, port 1", "PCB", "PCBOARD.SYS", pcboard_sys(" 2400", '1'), 2400},
        {"DOOR.SYS xyz, COM1", "GAP", "DOOR.SYS", door_sys("COM1:", "xyz", "Jo Caller"), 38400},
        {"DOOR.SYS 2400, COM0", "GAP", "DOOR.SYS", door_sys("COM0:", "2400", "Jo Caller"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        write_file("door.cfg", std::string(c.keyword) + "\r\nC:\\\r\nx\r\nSysop\r\n0\r\n");
        write_file(c.file, c.bytes);
        write_file("USERS", std::string(400, ' '));
        read_config();
        EXPECT_EQ(ComSession.baud_rate, c.baud);
    }
}

// A start-up file that names no session (no caller's name and no port, a
// port line with a NUL, a PCBOARD.SYS without its port digit), or one that
// is a FIFO, ends with its read-error message at once.
TEST_F(DoorStartup, DropFilesThatDescribeNoSessionAreReadErrors) {
    // 52 lines are more than DOOR.SYS needs, so the error cannot come from the length, only from
    // the missing name and port.
    std::string empty_lines;
    for (int line = 1; line <= 52; ++line) empty_lines += "\r\n";
    std::string random(128, '\0');
    // The seed is fixed, so every run tests the same bytes and a failure can be repeated. The top
    // eight bits are used because the low bits of such a generator repeat after a few steps.
    uint32_t seed = 12345;
    for (char& b : random) b = char((seed = seed * 1103515245u + 12345u) >> 24);
    // Set by hand so that the port byte is certainly no digit, whatever the generator put there.
    random[125] = '\x9c';
    // Strings with a NUL are built with their length, 5, because the plain constructor would stop
    // at the NUL. The CALLINFO row writes 35 lines, as callinfo does, so it too is refused for
    // what it lacks and not for its length.
    struct Case {
        const char* what;
        const char* keyword;
        const char* file;
        std::string bytes;  // "fifo": a FIFO
        const char* message;
    } cases[] = {
        {"every line empty", "GAP", "DOOR.SYS", empty_lines,
         "\xFE Error reading file: C:\\DOOR.SYS!\n\a\a"},
        {"COM\\0: as the port", "GAP", "DOOR.SYS",
         door_sys(std::string("COM\0:", 5), "2400", "Jo Caller"),
         "\xFE Error reading file: C:\\DOOR.SYS!\n\a\a"},
        {"COM1\\0 as the port", "GAP", "DOOR.SYS",
         door_sys(std::string("COM1\0", 5), "2400", "Jo Caller"),
         "\xFE Error reading file: C:\\DOOR.SYS!\n\a\a"},
        {"a DOOR32.SYS of empty lines", "DOOR32", "DOOR32.SYS", std::string(11, '\n'),
         "\xFE Error reading file: C:\\DOOR32.SYS!\n\a\a"},
        {"a DOOR.SYS FIFO", "GAP", "DOOR.SYS", "fifo",
         "\xFE Error reading file: C:\\DOOR.SYS!\n\a\a"},
        {"PCBOARD.SYS of NULs", "PCB", "PCBOARD.SYS", std::string(128, '\0'),
         "\xFE Error reading file: C:\\PCBOARD.SYS!\n\a\a"},
        {"PCBOARD.SYS of random bytes", "PCB", "PCBOARD.SYS", random,
         "\xFE Error reading file: C:\\PCBOARD.SYS!\n\a\a"},
        {"PCBOARD.SYS of one long line", "PCB", "PCBOARD.SYS", std::string(70000, 'x') + "\n",
         "\xFE Error reading file: C:\\PCBOARD.SYS!\n\a\a"},
        {"a PCBOARD.SYS FIFO", "PCB", "PCBOARD.SYS", "fifo",
         "\xFE Error reading file: C:\\PCBOARD.SYS!\n\a\a"},
        {"no name, no port in CALLINFO.BBS", "WC", "CALLINFO.BBS",
         "\r\n0\r\n" + std::string(33, '\n'), "\xFE Error reading file: C:\\CALLINFO.BBS!\n\a\a"},
        {"the configuration file a FIFO", nullptr, "DOOR.CFG", "fifo",
         "\xFE Error reading file: DOOR.CFG!\n\a\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        // Without a keyword no ordinary configuration is written, since the row puts a FIFO in its
        // place under the name DOOR.CFG.
        if (c.keyword)
            write_file("door.cfg", std::string(c.keyword) + "\r\nC:\\\r\nx\r\nSysop\r\n0\r\n");
        // Nobody ever writes to the FIFO. An ordinary open for reading would wait for a writer, so
        // a mistake here shows as a test that hangs, not as one that fails.
        if (c.bytes == "fifo")
            ASSERT_EQ(mkfifo((dir + "/" + c.file).c_str(), 0600), 0);
        else
            write_file(c.file, c.bytes);
        write_file("USERS", std::string(400, ' '));
        EXPECT_PROGRAM_EXIT(read_config(), 1);
        EXPECT_EQ(host.console_out, c.message);
    }
}

// The same files with a caller's name or a port still make a session.
TEST_F(DoorStartup, ANameOrAPortIsEnoughForASession) {
    // The first row has a name but no port and is local; the second has a port but an empty name
    // and runs at 2400. Either one alone must be enough.
    struct Case {
        std::string door_sys;
        int32_t baud;
    } cases[] = {
        {door_sys("COM0:", "2400", "Jo Caller"), 0},
        {door_sys("COM1:", "2400", ""), 2400},
    };
    for (const Case& c : cases) {
        TearDown();
        host = SimHost();
        SetUp();
        write_file("door.cfg", "GAP\r\nC:\\\r\nx\r\nSysop\r\n0\r\n");
        write_file("DOOR.SYS", c.door_sys);
        read_config();
        EXPECT_EQ(ComSession.baud_rate, c.baud);
    }
}

// Each start-up message keeps its text; standard error gets one more line
// with the host path tried, the system's reason and the fix.
TEST_F(DoorStartup, StartUpErrorsTellTheSysopTheHostPathAndTheReason) {
    const std::string words =
        "GAP (DOOR.SYS), PCB (PCBOARD.SYS), SF (SFDOORS.DAT), RBBS (DORINFO1.DEF), WC "
        "(CALLINFO.BBS), TRIBBS (TRIBBS.SYS), WWIV (CHAIN.TXT) or DOOR32 (DOOR32.SYS)";
    // Twenty lines fall short even of the 31 of the short form, and the first names a port, so
    // only the length can be at fault.
    std::string twenty_lines;
    for (int line = 1; line <= 20; ++line) twenty_lines += line == 1 ? "COM1:\r\n" : "x\r\n";
    // The message shows the DOS name in capitals, the hint the path on the host. Parts that exist
    // appear as they are on disk and a missing one as it was asked for: /bbs/node1/DOOR.SYS when
    // there is no drop file, /bbs/node1/door.sys when there is one.
    struct Case {
        const char* what;
        const char* config;    // null: none; "dir": a directory
        const char* door_sys;  // in C:\BBS\NODE1, or null
        std::string message;   // on standard output
        std::string hint;      // on standard error, after "yarrow: " and the scratch directory
    } cases[] = {
        {"no configuration file", nullptr, nullptr,
         "\xFE ERROR: Unable to open file: DOOR.CFG!\a\a\n",
         "/DOOR.CFG: no such file or directory"},
        {"a directory", "dir", nullptr, "\xFE ERROR: Unable to open file: DOOR.CFG!\a\a\n",
         "/door.cfg: is a directory"},
        {"three lines", "GAP\r\nC:\\BBS\\NODE1\r\nx\r\n", nullptr,
         "\xFE Error reading file: DOOR.CFG!\n\a\a",
         "/door.cfg: 3 lines; a configuration file needs at least 5 (BBS type, drop-file "
         "directory, a free line, the sysop's name, the locked speed)"},
        {"a wrong BBS word", "GPA\r\nC:\\BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n", nullptr,
         "\xFE Invalid BBS type GPA!\a\a\n", "/door.cfg: line 1 is no BBS type; it takes " + words},
        {"no drop file", "GAP\r\nC:\\BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n", nullptr,
         "\xFE ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!\a\a\n",
         "/bbs/node1/DOOR.SYS: no such file or directory"},
        {"a short drop file", "GAP\r\nC:\\BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n", "20 lines",
         "\xFE Error reading file: C:\\BBS\\NODE1\\DOOR.SYS!\n\a\a",
         "/bbs/node1/door.sys: 20 lines; DOOR.SYS needs 36 (or 31 in its short form)"},
        {"no caller and no port", "GAP\r\nC:\\BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n", "empty",
         "\xFE Error reading file: C:\\BBS\\NODE1\\DOOR.SYS!\n\a\a",
         "/bbs/node1/door.sys: it names no caller and no port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        host = SimHost();
        SetUp();
        // Writing a file below door.cfg makes door.cfg itself a directory.
        if (c.config && std::string(c.config) == "dir")
            write_file("door.cfg/x", "");
        else if (c.config)
            write_file("door.cfg", c.config);
        // This makes the node directory exist in every row, so that without a drop file only the
        // last part of the path is missing.
        write_file("bbs/node1/node.dat", "");
        if (c.door_sys)
            write_file("bbs/node1/door.sys",
                       std::string(c.door_sys) == "empty" ? std::string(52, '\n') : twenty_lines);
        EXPECT_PROGRAM_EXIT(init({"door.cfg"}), 1);
        EXPECT_EQ(host.console_out, c.message);
        // The comparison is exact, so a second line on standard error would fail it too.
        EXPECT_EQ(host.console_err, "yarrow: " + dir + c.hint + "\n");
    }
}

// A DOS name on a drive the machine maps to the host's root names the
// option that maps it.
TEST_F(DoorStartup, ADosPathOnADriveNeverGivenNamesTheDriveOption) {
    write_file("door.cfg", "GAP\r\nD:\\NO-SUCH-BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n");
    // Index 3 is drive D, counting from A as 0. An empty root means no directory was given for the
    // drive, and its paths then start at the host's own root.
    pc_config().drive_root[3].clear();
    EXPECT_PROGRAM_EXIT(init({"door.cfg"}), 1);
    EXPECT_EQ(host.console_out, "\xFE ERROR: D:\\NO-SUCH-BBS\\NODE1\\DOOR.SYS not found!\a\a\n");
    EXPECT_EQ(host.console_err,
              "yarrow: /NO-SUCH-BBS/NODE1/DOOR.SYS: no such file or directory; drive D: is the "
              "host's /, give --drive D=DIR for the directory that holds D:\\\n");
}

// --drop-dir: the drop file is read there, as written; without it, from
// line 2's directory.
TEST_F(DoorStartup, TheDropFileIsReadFromTheDropDirectoryWhenOneIsNamed) {
    // Both directories hold a complete drop file, and only the caller's name tells which was read.
    // The configuration names the node directory throughout, so the first reading has to pass over
    // a file it could have used.
    write_file("door.cfg", "GAP\r\nC:\\BBS\\NODE1\r\nx\r\nSysop\r\n0\r\n");
    write_file("bbs/node1/door.sys", door_sys("COM1:", "2400", "Node Caller"));
    write_file("Temp/door.sys", door_sys("COM2:", "9600", "Temp Caller"));
    pc_config().drop_dir = dir + "/Temp";
    read_config();
    EXPECT_STREQ(DoorSession.user_name, "Temp Caller");
    EXPECT_EQ(std::string(DoorSession.dropfile_dir), dir + "/Temp/");
    pc_config().drop_dir.clear();
    // Clears what the first reading stored, so that the second set of values can only come from
    // the second reading.
    door_session_reset();
    read_config();
    EXPECT_STREQ(DoorSession.user_name, "Node Caller");
    EXPECT_STREQ(DoorSession.dropfile_dir, "C:\\BBS\\NODE1\\");
}
