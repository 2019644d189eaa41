// The sample drop files of tests/data/dropfiles, as BBSes write them, read
// through the configuration file's BBS type, with the drop-file directory
// given in lower case and without its trailing backslash.
#include <cstring>
#include <vector>

#include "support/dropfile_fixture.h"

namespace {

// One row of the table. The keyword becomes the first line of door.cfg, and the whole session is
// compared with expected. A field that a row leaves out takes DropSession's default, so leaving it
// out also claims that the reader does not change it.
struct Sample {
    const char* keyword;
    // Also the trace label, since several rows share a keyword. Kept in lower case because the
    // test checks the upper-case form that the program makes of it.
    const char* dir;  // below tests/data/dropfiles, drive D:
    DropSession expected;
};

const Sample kSamples[] = {
    {"GAP",
     "gap52",
     {.user_name = "Sarah Connor",
      .alias = "Skynet",
      .location = "Los Angeles, CA",
      .phone = "213-555-0142",
      .security_level = 50,
      .time_limit = 90,
      .node = 2,
      .baud_rate = 38400,
      .com_port = 1}},
    {"gap",
     "gap31",
     {.user_name = "JOHN DOE",
      .alias = "JOHN DOE",
      .location = "SPRINGFIELD, IL",
      .phone = "217-555-0110",
      .ansi = 0,
      .security_level = 20,
      .time_limit = 45,
      .node = 1,
      .baud_rate = 2400,
      .com_port = 2}},
    {"RBBS",
     "rbbs",
     {.user_name = "WILMA SLATE",
      .alias = "WILMA SLATE",
      .location = "BEDROCK, CA",
      .security_level = 100,
      .time_limit = 60,
      .baud_rate = 9600,
      .com_port = 1}},
    {"WC",
     "wildcat",
     {.user_name = "Marty McFly",
      .alias = "Marty McFly",
      .location = "Hill Valley, CA",
      .phone = "555-555-1985",
      .security_level = 30,
      .time_limit = 55,
      .node = 3,
      .error_correcting = 1,
      .baud_rate = 9600,
      .com_port = 2}},
    {"SF",
     "spitfire",
     {.user_name = "Ellen Ripley",
      .alias = "Ellen Ripley",
      .security_level = 60,
      .time_limit = 75,
      .node = 2,
      .error_correcting = 1,
      .baud_rate = 14400,
      .com_port = 3}},
    {"WWIV",
     "wwiv",
     {.user_name = "Thomas Anderson",
      .alias = "Neo",
      .security_level = 80,
      .time_limit = 60,
      .baud_rate = 33600,
      .com_port = 1}},
    {"TriBBS",
     "tribbs",
     {.user_name = "Dana Scully",
      .alias = "Starbuck",
      .phone = "202-555-0113",
      .security_level = 80,
      .time_limit = 120,
      .node = 4,
      .error_correcting = 1,
      .baud_rate = 28800,
      .com_port = 1}},
    {"PCB",
     "pcboard",
     {.user_name = "JAMES KIRK",
      .alias = "JAMES KIRK",
      .location = "RIVERSIDE, IA",
      .phone = "319-555-1701",
      .security_level = 30,
      .time_limit = 47,
      .node = 2,
      .baud_rate = 14400,
      .com_port = 1}},
    // As today's Linux BBSes write them (tools/make_dropfile_samples.py).
    {"DOOR32",
     "door32",
     {.user_name = "Kara Thrace",
      .alias = "Starbuck",
      .security_level = 40,
      .time_limit = 90,
      .node = 2,
      .baud_rate = 38400,
      .com_port = 1}},
    {"RBBS",
     "dorinfo-node3",
     {.user_name = "LEE ADAMA",
      .alias = "LEE ADAMA",
      .location = "CAPRICA CITY",
      .security_level = 55,
      .time_limit = 546,
      .node = 3,  // from the file's name
      .baud_rate = 38400,
      .com_port = 1}},
    {"WC",
     "callinfo31",
     {.user_name = "Laura Roslin",
      .alias = "Laura Roslin",
      .location = "Caprica",
      .phone = "555-0199",
      .security_level = 70,
      .time_limit = 120,
      .baud_rate = 115200,
      .com_port = 1}},
    {"PCB",
     "pcboard-userssys",
     {.user_name = "WILLIAM ADAMA",
      .alias = "WILLIAM ADAMA",
      .location = "NEW CAPRICA",
      .phone = "555-0175",
      .security_level = 110,
      .time_limit = 75,
      .node = 4,
      .baud_rate = 14400,
      .com_port = 1}},
    // As the real BBSes wrote them when they were run with a telnet caller.
    // Synchronet: "Telnet" in the speed field is a remote caller on COM1.
    {"PCB",
     "synchronet-pcboard",
     {.user_name = "KARA THRACE",
      .alias = "KARA THRACE",
      .location = "CAPRICA CITY",
      .phone = "555-0141",
      .security_level = 50,
      .time_limit = 90,
      .node = 2,
      .baud_rate = 38400,  // no speed in the field: the door's usual
      .com_port = 1}},
    // WWIV: comm type 0 with a handle, the time left in seconds.
    {"DOOR32",
     "wwiv-door32",
     {.user_name = "SYSOP ONE",
      .alias = "SYSOP ONE",
      .security_level = 255,
      .time_limit = 253,
      .node = 2,
      .baud_rate = 38400,
      .com_port = 1}},
    // WWIV's alias mode: the last-name line empty, no blank after the name.
    {"RBBS",
     "wwiv-dorinfo",
     {.user_name = "SYSOP ONE",
      .alias = "SYSOP ONE",
      .security_level = 255,
      .time_limit = 253,
      .baud_rate = 38400,
      .com_port = 1}},
};

}  // namespace

using DropSamplesTest = DropFileTest;

// No reader is called by name here: the keyword in door.cfg has to lead to the right one.
TEST_F(DropSamplesTest, EachSampleReadsThroughItsBbsType) {
    // Index 3 is drive D:, counting A: as 0. It is set once, so it has to outlast the session
    // reset in each round.
    pc_config().drive_root[3] = YARROW_SOURCE_DIR "/tests/data/dropfiles";
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.dir);
        // Without the reset, a field that this sample's file does not set would still hold the
        // previous sample's value.
        door_session_reset();
        // For the second row the file reads gap, d:\gap31, unused, The Sysop and 0, each line
        // ended by CR LF.
        write_file("door.cfg", std::string(s.keyword) + "\r\nd:\\" + s.dir +
                                   "\r\nunused\r\nThe Sysop\r\n0\r\n");
        // The vector owns writable copies of both strings until the round ends; argv only points
        // into them.
        std::vector<std::string> args = {"yarrow", "door.cfg"};
        char* argv[] = {args[0].data(), args[1].data(), nullptr};
        door_keep_arguments(2, argv);
        door_read_config();
        EXPECT_EQ(drop_session_now(), s.expected);
        std::string upper = s.dir;
        // The cast matters because toupper is undefined for a negative char.
        for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
        // From d:\gap31 the session must hold D:\GAP31\, with the drive letter raised and the
        // backslash added.
        EXPECT_EQ(std::string(DoorSession.dropfile_dir), "D:\\" + upper + "\\");
        EXPECT_EQ(host.console_out, "");
    }
}
