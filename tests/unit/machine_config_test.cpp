// The machine's options: read once from the front of the command line into
// the configuration, every error worded by the option table.
#include "platform/host/machine_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Everything one parse yields, returned by value so that a test can hold several results side by
// side. After a failure the tests look at error alone.
struct Parsed {
    bool ok;
    MachineConfig config;
    std::string error;
    std::vector<std::string> rest;  // what is left after the program name
};

Parsed parse(std::vector<std::string> args) {
    // The program name takes place 0, as in main, and must go in before the pointers below are
    // taken, since inserting moves the strings.
    args.insert(args.begin(), "yarrow");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is this function's own copy and lives
    // until it returns. The words in rest are copied out before that.
    for (auto& a : args) argv.push_back(a.data());
    // The closing null pointer is not counted: argc comes from args, so argv[argc] is this entry
    // at the start.
    argv.push_back(nullptr);
    int argc = int(args.size());
    Parsed p;
    // Both argc and argv are changed: the options read are taken out, and the remaining words move
    // up behind the program name.
    p.ok = machine_parse_options(&argc, argv.data(), &p.config, &p.error);
    for (int i = 1; i < argc; ++i) p.rest.push_back(argv[i]);
    // The null pointer has to move up with the words, because code that walks argv to its end
    // relies on it.
    EXPECT_EQ(argv[argc], nullptr);
    return p;
}

TEST(MachineConfig, OptionsAreTakenOffTheFrontInBothSpellings) {
    // Values come after an equals sign or as the next word. Reading stops at door.cfg, the first
    // word that is no option, so the second --console stays with the door and the first one
    // counts.
    Parsed p = parse({"--drive", "C=/srv/bbs", "--console=none", "--speaker", "alsa:hw:1",
                      "--caller-charset", "utf8", "--com1=fd:3", "--com2", "tty:/dev/ttyS1",
                      "--com4=telnet:127.0.0.1:0", "door.cfg", "--console=terminal"});
    ASSERT_TRUE(p.ok) << p.error;
    // Drives are indexed by letter from A = 0, so C is 2.
    EXPECT_EQ(p.config.drive_root[2], "/srv/bbs");
    EXPECT_EQ(p.config.console, ConsoleChoice::None);
    EXPECT_EQ(p.config.speaker, SpeakerChoice::Alsa);
    // Only the first colon separates alsa from the device, whose name may contain colons itself.
    EXPECT_EQ(p.config.speaker_device, "hw:1");
    EXPECT_EQ(p.config.caller_charset, CallerCharset::Utf8);
    EXPECT_EQ(p.config.com[0].kind, LineKind::Fd);
    EXPECT_EQ(p.config.com[0].fd, 3);
    EXPECT_EQ(p.config.com[1].kind, LineKind::Tty);
    EXPECT_EQ(p.config.com[1].address, "/dev/ttyS1");
    // COM3 was not mentioned. That is Default, which is a different setting from an explicit none.
    EXPECT_EQ(p.config.com[2].kind, LineKind::Default);
    EXPECT_EQ(p.config.com[3].kind, LineKind::TelnetListen);
    EXPECT_EQ(p.config.com[3].address, "127.0.0.1:0");
    // The door's arguments stay as they were, options after them included.
    EXPECT_EQ(p.rest, (std::vector<std::string>{"door.cfg", "--console=terminal"}));

    // The "--" ends the options and is dropped itself. Without it "--drive LOCAL" would be
    // refused, as LOCAL has no LETTER=DIRECTORY form.
    Parsed dashes = parse({"--", "--drive", "LOCAL"});
    ASSERT_TRUE(dashes.ok);
    EXPECT_EQ(dashes.rest, (std::vector<std::string>{"--drive", "LOCAL"}));

    Parsed none = parse({"door.cfg"});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.config.console, ConsoleChoice::Auto);
    EXPECT_EQ(none.config.speaker, SpeakerChoice::Auto);
    // The charset starts as Cp437, unlike console and speaker, which start as Auto. Automatic
    // detection has to be requested, as the next check does.
    EXPECT_EQ(none.config.caller_charset, CallerCharset::Cp437);
    EXPECT_EQ(parse({"--caller-charset=auto"}).config.caller_charset, CallerCharset::Auto);
    EXPECT_TRUE(none.config.drive_root[2].empty());
}

TEST(MachineConfig, EveryLineKindIsReadAndBadOnesAreNamed) {
    struct Case {
        const char* text;
        LineKind kind;
        // Stays at -1 for kinds that have no descriptor, so that it cannot be mistaken for
        // descriptor 0, which is a valid setting.
        int fd;
        // The text after the first colon, kept as written and not split into host and port.
        // "connect::5000" therefore gives ":5000" and "connect:5000" gives "5000".
        const char* address;
    } cases[] = {
        {"stdio", LineKind::Stdio, -1, ""},
        {"fd:0", LineKind::Fd, 0, ""},
        {"telnet-fd:12", LineKind::TelnetFd, 12, ""},
        {"tty:/dev/ttyUSB0", LineKind::Tty, -1, "/dev/ttyUSB0"},
        {"pty", LineKind::Pty, -1, ""},
        {"telnet:2323", LineKind::TelnetListen, -1, "2323"},
        {"telnet:[::1]:0", LineKind::TelnetListen, -1, "[::1]:0"},
        {"connect::5000", LineKind::Connect, -1, ":5000"},
        {"connect:5000", LineKind::Connect, -1, "5000"},
        {"telnet-connect:[::1]:65535", LineKind::TelnetConnect, -1, "[::1]:65535"},
        {"none", LineKind::None, -1, ""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a descriptor or address from the previous case cannot hide
        // a field that was left unset.
        LineSetting line;
        std::string error;
        ASSERT_TRUE(machine_parse_line(c.text, &line, &error)) << c.text << ": " << error;
        EXPECT_EQ(line.kind, c.kind) << c.text;
        EXPECT_EQ(line.fd, c.fd) << c.text;
        EXPECT_EQ(line.address, c.address) << c.text;
        // The whole setting is kept as well, including the kind that address leaves out.
        EXPECT_EQ(line.text, c.text);
    }
    struct Bad {
        const char* text;
        // The beginning of the message, which is enough to tell the cases apart. Port 0 is
        // accepted when listening, as "telnet:[::1]:0" above shows, but refused when connecting;
        // 65536 is too large for both.
        const char* error;
    } bad[] = {
        {"carrier-pigeon", "unknown line carrier-pigeon (stdio, fd:N, telnet-fd:N"},
        {"stdio:1", "unknown line stdio:1"},
        {"fd:", "fd:: not an open descriptor"},
        {"fd:x", "fd:x: not an open descriptor"},
        {"telnet-fd:-1", "telnet-fd:-1: not an open descriptor"},
        {"fd:12345678", "fd:12345678: not an open descriptor"},
        {"connect:", "connect:: connect:[HOST:]PORT takes a port number 1-65535"},
        {"connect:bbs:", "connect:bbs:: connect:[HOST:]PORT takes a port"},
        {"connect::0", "connect::0: connect:[HOST:]PORT takes a port"},
        {"telnet-connect:bbs:65536", "telnet-connect:bbs:65536: telnet-connect:[HOST:]PORT takes"},
        {"telnet:99999", "telnet:99999: telnet:[ADDRESS:]PORT takes a port number 0-65535"},
        {"telnet:127.0.0.1:65536", "telnet:127.0.0.1:65536: telnet:[ADDRESS:]PORT takes"},
        {"telnet:", "telnet:: telnet:[ADDRESS:]PORT takes"},
        {"telnet:bbs:23x", "telnet:bbs:23x: telnet:[ADDRESS:]PORT takes"},
    };
    for (const Bad& b : bad) {
        // Goes through the whole option parser, so it also checks that a line's error comes back
        // as the error of the parse.
        Parsed p = parse({std::string("--com3=") + b.text, "door.cfg"});
        EXPECT_FALSE(p.ok) << b.text;
        // With a start position of 0, rfind can match at the beginning alone and gives 0 exactly
        // when the message starts with the expected text.
        EXPECT_EQ(p.error.rfind(b.error, 0), 0u) << p.error;
    }
}

TEST(MachineConfig, BadOptionsAreRefusedWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        // Compared in full, unlike the line errors above. A missing value has its own wording, and
        // the three bad drives share one message: no letter, a digit as the letter, and an empty
        // directory.
        const char* error;
    } cases[] = {
        {{"--colour=red"}, "unknown option --colour=red"},
        {{"--console=tty"}, "--console takes auto, terminal or none"},
        {{"--console"}, "--console needs a value: --console=auto|terminal|none"},
        {{"--speaker=beep"}, "--speaker takes auto, console, alsa, alsa:DEVICE, bell or none"},
        {{"--caller-charset=latin1"}, "--caller-charset takes cp437, utf8 or auto"},
        {{"--drive=/srv/bbs"}, "--drive takes LETTER=DIRECTORY, as in --drive C=/srv/bbs"},
        {{"--drive", "1=/srv"}, "--drive takes LETTER=DIRECTORY, as in --drive C=/srv/bbs"},
        {{"--drive=C="}, "--drive takes LETTER=DIRECTORY, as in --drive C=/srv/bbs"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_EQ(p.error, c.error);
    }
    // The first equals sign ends the option's name and the second ends the drive letter. A small d
    // counts as D, index 3.
    Parsed lower = parse({"--drive=d=/x"});
    ASSERT_TRUE(lower.ok);
    EXPECT_EQ(lower.config.drive_root[3], "/x");
}

TEST(MachineConfig, HelpDescribesEveryOptionOfTheTable) {
    std::string help = machine_options_help();
    // The table ends with an entry whose name is null. Walking it means that a new option without
    // help text fails here without any change to the test.
    for (const MachineOption* o = machine_options(); o->name; ++o)
        EXPECT_NE(help.find("--" + std::string(o->name)), std::string::npos) << o->name;
    EXPECT_NE(help.find("  --console=auto|terminal|none\n      Where the local screen"),
              std::string::npos)
        << help;
    // The four COM options share one heading line in the help instead of having one apiece.
    EXPECT_NE(help.find("--com1=LINE, --com2=LINE, --com3=LINE, --com4=LINE\n"), std::string::npos);
    size_t start = 0;
    while (start < help.size()) {
        size_t end = help.find('\n', start);
        // The length leaves out the newline, so a line may fill 79 columns. It is counted in
        // bytes, and the offending line is printed when the check fails.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
