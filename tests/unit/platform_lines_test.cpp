// The host line backends on real descriptors: sockets, ptys and telnet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/line/lines.h"

namespace {

// Collects what arrives on fd until it falls silent, ends or fails. wait_ms bounds only the wait
// for the first chunk; after that each further chunk has 50 ms to come, so drain(fd, 2000) returns
// about 50 ms after the last byte. An empty result can mean either silence or end of file.
std::string drain(int fd, int wait_ms = 200) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) break;
        char b[4096];
        ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, size_t(n));
        wait_ms = 50;
    }
    return got;
}

// Makes all of its tries even after bytes have come, so that input arriving in several pieces ends
// up in one string. Each empty read costs 2 ms: with the default 50 tries a silent line takes
// about 100 ms.
std::string read_line(PcLine& line, int tries = 50) {
    std::string got;
    for (int i = 0; i < tries; ++i) {
        uint8_t b[64];
        size_t n = line.read(b, sizeof b);
        got.append(reinterpret_cast<char*>(b), n);
        if (n == 0) usleep(2000);
    }
    return got;
}

// The length comes from s.size(), so NUL and 0xFF bytes inside the string go through. This only
// hands bytes to the line; the tests call flush() when the peer is to see them at once.
void put(PcLine& line, const std::string& s) {
    line.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The door end goes to the line by number, the peer end plays the other side. The destructor
// closes whatever is not -1, so an end that was already closed, by the test or by the line, must
// be set to -1 first; its number may belong to another descriptor by then.
struct SocketPair {
    int door = -1, peer = -1;
    SocketPair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        peer = sv[1];
    }
    ~SocketPair() {
        if (door >= 0) close(door);
        if (peer >= 0) close(peer);
    }
};

TEST(PlatformLines, DescriptorLineGathersOutputAndLosesCarrierAtEndOfFile) {
    SocketPair sp;
    std::string error;
    auto line = pc_make_line("fd:" + std::to_string(sp.door), &error);
    ASSERT_TRUE(line) << error;
    line->set_control(true, true);
    put(*line, "Hello, ");
    put(*line, "caller");
    EXPECT_EQ(drain(sp.peer, 50), "") << "gathered, not yet written";
    line->flush();
    EXPECT_EQ(drain(sp.peer), "Hello, caller");
    // CR, XON and 0xFF are the bytes a terminal driver or a telnet filter would alter, so they
    // show that a plain fd: line has neither in the way.
    ASSERT_EQ(::write(sp.peer, "\r\x11\xff", 3), 3);
    EXPECT_EQ(read_line(*line), "\r\x11\xff") << "raw bytes, untouched";
    EXPECT_TRUE(line->dcd());
    close(sp.peer);
    sp.peer = -1;
    // The loss of carrier gets up to 100 ms to show, 50 rounds of 2 ms, and the loop ends as soon
    // as it does.
    for (int i = 0; i < 50 && line->dcd(); ++i) usleep(2000);
    EXPECT_FALSE(line->dcd()) << "the peer hung up";
    put(*line, "into the void");
    EXPECT_TRUE(line->can_write()) << "a dead line never holds the door up";
    line->restore();
}

TEST(PlatformLines, DroppingDtrHangsUpASocketLine) {
    SocketPair sp;
    std::string error;
    auto line = pc_make_line("fd:" + std::to_string(sp.door), &error);
    ASSERT_TRUE(line);
    line->set_control(true, true);
    put(*line, "bye");
    // The first argument going from true to false is the hang-up. No flush() comes before it, so
    // "bye" can reach the peer only if the hang-up itself sends what was gathered.
    line->set_control(false, true);
    EXPECT_FALSE(line->dcd());
    EXPECT_EQ(drain(sp.peer), "bye") << "what was queued went first, then end of file";
    sp.door = -1;  // the line closed it
}

TEST(PlatformLines, APeerThatStopsReadingHoldsTheDoorUpOnlyOnceTheBacklogIsFull) {
    SocketPair sp;
    std::string error;
    auto line = pc_make_line("fd:" + std::to_string(sp.door), &error);
    ASSERT_TRUE(line) << error;
    line->set_control(true, true);
    // Numbered lines, so that order and completeness show.
    std::string sent;
    // The 8 MiB limit only ends the loop should the line never refuse more; the backlog is
    // expected to fill well before, below the 2 MiB checked afterwards.
    for (int i = 0; line->can_write() && sent.size() < (8u << 20); ++i) {
        std::string l = std::to_string(i) + " The quick brown fox jumps over the lazy dog.\n";
        put(*line, l);
        sent += l;
    }
    ASSERT_FALSE(line->can_write()) << "a peer that reads nothing holds the line up";
    EXPECT_LT(sent.size(), 2u << 20) << "after a bounded backlog";
    // Taken while the line is held up. The descriptor becomes readable when output has moved on,
    // which is why it is polled only after the peer has read something.
    int held = line->output_done_fd();
    ASSERT_GE(held, 0) << "the host has something to wait on";
    pollfd p{held, POLLIN, 0};

    std::string got = drain(sp.peer, 20);
    EXPECT_EQ(poll(&p, 1, 2000), 1) << "it wakes the host once some has gone out";
    // Reading and flushing take turns: each drain makes room in the socket, and flush() then
    // pushes out bytes that are still only gathered. The 200 rounds bound the test if bytes are
    // missing, and the size check reports it.
    for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
        got += drain(sp.peer, 20);
        if (line->can_write()) line->flush();
    }
    EXPECT_EQ(got.size(), sent.size());
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two very long
    // strings.
    EXPECT_TRUE(got == sent) << "every byte, in order";
    EXPECT_TRUE(line->can_write());

    // Held up again, a hang-up does not wait for the peer.
    while (line->can_write()) put(*line, std::string(4096, 'x'));
    // The backlog is full again and the peer reads nothing, so a hang-up that insisted on sending
    // everything would never return. It must give up on the rest within half a second.
    auto start = std::chrono::steady_clock::now();
    line->set_control(false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(line->dcd());
    sp.door = -1;  // the line closed it
}

// A pty takes a few KiB of each write while its reader is behind: what the
// door wrote itself and what the line's writer took over join up.
TEST(PlatformLines, APtyThatTakesPartOfEachWriteGetsEveryByteInOrder) {
    // The test plays the reader on the master side, and the line writes to the slave. Both
    // descriptors stay the test's to close.
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string error;
    auto line = pc_make_line("fd:" + std::to_string(slave), &error);
    ASSERT_TRUE(line) << error;
    line->set_control(true, true);
    std::string sent, got;
    for (int i = 0; sent.size() < (1u << 20); ++i) {
        // The number in front makes each line different, so a lost, doubled or swapped piece
        // changes the text. Before each put the master is drained until the line accepts more, so
        // nothing is written while can_write() is false.
        std::string l = std::to_string(i) + " The quick brown fox jumps over the lazy dog.\n";
        while (!line->can_write()) got += drain(master, 20);
        put(*line, l);
        sent += l;
        // The reader keeps up only now and then.
        if (i % 4000 == 0) got += drain(master, 5);
    }
    line->flush();
    // One flush() may move only part of what is left, because the pty takes only as much as it has
    // room for. Draining and flushing therefore alternate until the sizes match or 400 rounds are
    // over.
    for (int i = 0; i < 400 && got.size() < sent.size(); ++i) {
        got += drain(master, 20);
        line->flush();
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "every byte, in order";
    // The line gives the terminal back while the slave is still open; after close(slave) there
    // would be no descriptor to do it on.
    line->restore();
    close(master);
    close(slave);
}

// Four ways to fail: a number that is not open, text that is not a number, a device path that does
// not exist, and an unknown kind of line. Each must give a null line, and the two messages looked
// at must help the user find the mistake.
TEST(PlatformLines, BadSettingsAreRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(pc_make_line("fd:999", &error));
    EXPECT_NE(error.find("fd:999"), std::string::npos);
    EXPECT_FALSE(pc_make_line("fd:x", &error));
    EXPECT_FALSE(pc_make_line("tty:/nonexistent/ttyS9", &error));
    EXPECT_FALSE(pc_make_line("carrier-pigeon", &error));
    EXPECT_NE(error.find("stdio"), std::string::npos) << "the message lists what is known";
}

TEST(PlatformLines, TtyGetsRawModeAndIsGivenBackAsItWas) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    tcgetattr(slave, &before);
    // The terminal must start in canonical mode, or finding ICANON off later would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::string error;
    {
        auto line = pc_make_line("fd:" + std::to_string(slave), &error);
        ASSERT_TRUE(line);
        termios during;
        tcgetattr(slave, &during);
        // Each flag would change the door's bytes: ICANON holds input back until a line is
        // complete, ECHO sends it back, ISIG turns ^C into a signal, ICRNL turns CR into LF, IXON
        // swallows XON and XOFF, and OPOST rewrites output.
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
        EXPECT_FALSE(during.c_oflag & OPOST);
        ASSERT_EQ(::write(master, "\r\x03\x13", 3), 3);
        EXPECT_EQ(read_line(*line), "\r\x03\x13") << "CR, ^C and XOFF reach the door";
        put(*line, "\n\r");
        line->flush();
        // With output processing on, a terminal commonly turns LF into CR LF, and the master would
        // read three bytes instead of two.
        EXPECT_EQ(drain(master), "\n\r") << "no output processing";
        line->restore();
    }
    termios after;
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    // openpty() returns a blocking descriptor, so a set O_NONBLOCK here would be something the
    // line left behind.
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    close(master);
    close(slave);
}

// Whoever ends the line, restore() or its destructor alone, the device is
// given back: modes and blocking as found, and a serial device without HUPCL
// so that closing it never drops the BBS's call.
TEST(PlatformLines, ADestroyedLineGivesItsDeviceBackWithOrWithoutRestore) {
    // Runs the four combinations of an inherited descriptor or a device path with an explicit
    // restore() or the destructor alone. Each gets a fresh pty, so no settings carry over.
    for (const char* kind : {"fd:", "tty:"}) {
        for (bool call_restore : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (call_restore ? " restored" : " destroyed only"));
            int master, slave;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            termios before;
            tcgetattr(slave, &before);
            // HUPCL is switched on first, so that a serial line clearing it, and an fd: line
            // leaving it alone, can be told apart.
            before.c_cflag |= HUPCL;
            tcsetattr(slave, TCSANOW, &before);
            int flags = fcntl(slave, F_GETFL);
            std::string where =
                kind[0] == 'f' ? std::to_string(slave) : std::string(ttyname(slave));
            std::string error;
            auto line = pc_make_line(kind + where, &error);
            ASSERT_TRUE(line) << error;
            line->set_control(true, true);
            termios during;
            tcgetattr(slave, &during);
            EXPECT_FALSE(during.c_lflag & ICANON);
            if (call_restore) line->restore();
            // Destroys the line before the modes are read. In the restored case the destructor
            // runs after restore() and must not disturb what that put back.
            line.reset();
            termios after;
            tcgetattr(slave, &after);
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(after.c_oflag, before.c_oflag);
            // Terminal modes belong to the device, so slave shows them for both kinds. File status
            // flags belong to one open file description, so they are compared only where the line
            // was given this very descriptor.
            if (kind[0] == 't') {
                EXPECT_EQ(after.c_cflag, before.c_cflag & ~tcflag_t(HUPCL));
            } else {
                EXPECT_EQ(after.c_cflag, before.c_cflag);
                EXPECT_EQ(fcntl(slave, F_GETFL), flags) << "blocking again";
            }
            close(master);
            close(slave);
        }
    }
}

TEST(PlatformLines, SerialDeviceTakesFormatFromTheUartAndKeepsDtrAtClose) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string path = ttyname(slave);
    // Setting HUPCL beforehand gives the last check of the test something to see cleared.
    termios t;
    tcgetattr(slave, &t);
    t.c_cflag |= HUPCL;
    tcsetattr(slave, TCSANOW, &t);
    std::string error;
    auto line = pc_make_line("tty:" + path, &error);
    ASSERT_TRUE(line) << error;
    // (A pty keeps 8 data bits without parity whatever it is told, so only
    // the speed shows here.)
    line->set_format(2400, 0x1A);
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B2400);
    // CLOCAL makes the terminal driver ignore the modem status lines.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    // 14400 has no standard termios speed constant; of 9600 and 19200 on either side of it, the
    // lower is taken.
    line->set_format(14400, 0x03);
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B9600) << "the nearest speed not above";
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dcd()) << "a device without modem lines is a straight connection";
    ASSERT_EQ(::write(master, "at", 2), 2);
    EXPECT_EQ(read_line(*line), "at");
    line->restore();
    tcgetattr(slave, &t);
    EXPECT_FALSE(t.c_cflag & HUPCL) << "closing must not hang up the BBS's call";
    close(master);
    close(slave);
}

TEST(PlatformLines, TelnetNegotiatesAsAServerAndFiltersBothWays) {
    SocketPair sp;
    std::string error;
    auto line = pc_make_line("telnet-fd:" + std::to_string(sp.door), &error);
    ASSERT_TRUE(line) << error;
    line->set_control(true, true);
    const std::string IAC = "\xff", WILL = "\xfb", DO = "\xfd";
    // The offer comes without any flush() by the test. It is read off here so that the next drain
    // sees only the door's own output.
    std::string offer = drain(sp.peer);
    EXPECT_EQ(offer, IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + "\x03" + IAC + WILL +
                         std::string(1, '\0') + IAC + DO + std::string(1, '\0'))
        << "WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY";

    // Four bytes: a, 0xFF, b, CR. The literal is split because a hex escape runs on over hex
    // digits and would take the b into the number.
    put(*line,
        "a\xff"
        "b\r");
    line->flush();
    // The length 6 is given because the text ends in a NUL, which a plain C string would drop: a,
    // 0xFF, 0xFF, b, CR, NUL.
    EXPECT_EQ(drain(sp.peer), std::string("a\xff\xff"
                                          "b\r\0",
                                          6))
        << "0xFF doubled; a bare CR is CR NUL until binary is agreed";

    // The client agrees to binary both ways, then types with commands mixed in.
    std::string in = IAC + DO + std::string(1, '\0') + IAC + WILL + std::string(1, '\0') + "x" +
                     IAC + "\xf1" + "y\r\n" + "z\r" + std::string(1, '\0') + IAC + IAC + IAC +
                     "\xfa\x18\x00VT100" + IAC + "\xf0" + "\r";
    // Traced through the filter: x stays, IAC 0xF1 vanishes, y stays, CR LF gives CR, z stays, CR
    // NUL gives CR, the first two of the three IACs give one 0xFF, the third opens a
    // subnegotiation that vanishes up to IAC 0xF0, and the last CR stays.
    ASSERT_EQ(::write(sp.peer, in.data(), in.size()), ssize_t(in.size()));
    EXPECT_EQ(read_line(*line), "xy\rz\r\xff\r");
    drain(sp.peer);  // libtelnet's answers, if any
    put(*line, "\r\n");
    line->flush();
    EXPECT_EQ(drain(sp.peer), "\r\n") << "binary: bytes as they are";

    // Garbage: a subnegotiation that never ends and random commands.
    std::string junk = IAC + "\xfa\x01";
    // Since 7 is odd, the bytes run through all 256 values every 256 steps. The 0xFF among them is
    // followed by 0x06, never by the 0xF0 that would end the subnegotiation.
    for (int i = 0; i < 70000; ++i) junk += char(i * 7);
    ASSERT_EQ(::write(sp.peer, junk.data(), 4096), 4096);
    read_line(*line, 5);
    EXPECT_TRUE(line->dcd());
    line->restore();
}

// A BBS's listening socket on loopback, port chosen by the system.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose, and getsockname() then tells which port it was; it has to
        // follow bind().
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 1), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close_it(); }
    // Setting fd to -1 makes a second call harmless, so the destructor can follow an explicit
    // close.
    void close_it() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

TEST(PlatformLines, ConnectReachesTheBbsThatListensAndHangsUpByClosing) {
    const std::string IAC = "\xff";
    struct Case {
        const char* prefix;
        const char* host;
        bool telnet;
    } cases[] = {
        {"connect:", "", false},  // loopback when no host is given
        {"connect:", ":", false},
        {"connect:", "127.0.0.1:", false},
        {"telnet-connect:", "localhost:", true},
    };
    for (const Case& c : cases) {
        std::string setting = c.prefix + std::string(c.host);
        SCOPED_TRACE(setting);
        Listener bbs;
        std::string error;
        // Connecting comes before accept() in the same thread. That works because the kernel
        // completes the connection for a listening socket and queues it until accept() takes it.
        auto line = pc_make_line(setting + std::to_string(bbs.port), &error);
        ASSERT_TRUE(line) << error;
        int peer = accept(bbs.fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        line->set_control(true, true);
        std::string offer = c.telnet ? drain(peer) : "";
        // rfind with position 0 matches only at the very start, so it gives 0 for the telnet offer
        // and npos for the empty string of the plain kinds.
        EXPECT_EQ(offer.rfind(IAC + "\xfb\x01", 0), c.telnet ? 0u : std::string::npos)
            << "telnet-connect offers WILL ECHO first";
        put(*line, "hi\xff");
        line->flush();
        EXPECT_EQ(drain(peer), c.telnet ? "hi\xff\xff" : "hi\xff");
        ASSERT_EQ(::write(peer, "ok\r", 3), 3);
        EXPECT_EQ(read_line(*line), "ok\r");
        EXPECT_TRUE(line->dcd());
        line->set_control(false, true);  // the door hangs up
        EXPECT_FALSE(line->dcd());
        EXPECT_EQ(drain(peer), "") << "end of file";
        close(peer);
    }
}

TEST(PlatformLines, ConnectRefusedIsOneLineNamingTheSetting) {
    Listener gone;
    // Taking a port the system just handed out and closing its listener gives a number on which
    // nobody should be listening.
    std::string where = "connect::" + std::to_string(gone.port);
    gone.close_it();
    std::string error;
    EXPECT_FALSE(pc_make_line(where, &error));
    // "connect::" is nine characters long, so substr(9) leaves the port number alone.
    EXPECT_EQ(error, where + ": cannot connect to loopback port " + where.substr(9) +
                         ": Connection refused");
}

TEST(PlatformLines, TelnetListenerServesOneCallerOnLoopback) {
    // The listener blocks until a caller comes: run the caller in a child.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 2);  // the listener names its port on standard error
        std::string error;
        auto line = pc_make_line("telnet:127.0.0.1:0", &error);
        // The child leaves through _exit() throughout, so it does not run the test program's exit
        // handlers a second time. Status 1 means no line, 2 a carrier still up, 0 success.
        if (!line) _exit(1);
        line->set_control(true, true);
        put(*line, "welcome");
        line->flush();
        // Waits up to a second for the caller to leave, which the parent brings about by closing
        // its socket.
        for (int i = 0; i < 500 && line->dcd(); ++i) usleep(2000);
        line->restore();
        _exit(line->dcd() ? 2 : 0);
    }
    close(pipefd[1]);
    // Waits up to two seconds for the child to start listening and name its port, since connecting
    // earlier has no port to go to.
    std::string banner = drain(pipefd[0], 2000);
    close(pipefd[0]);
    size_t at = banner.find("port ");
    ASSERT_NE(at, std::string::npos) << banner;
    // Skips the five characters of "port "; atoi() stops at the first character that is no digit.
    int port = atoi(banner.c_str() + at + 5);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Searched rather than compared, because telnet negotiation shares the stream with the text.
    std::string got = drain(s, 2000);
    EXPECT_NE(got.find("welcome"), std::string::npos);
    // Must come before waitpid(): this is the hang-up that ends the child's wait.
    close(s);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "carrier dropped when the caller left";
}

}  // namespace

// A descriptor named as the caller's line must have been inherited: one the
// program opened itself afterwards (its own pipes and sockets) is refused
// with the message of a descriptor that is not open. In a child, since the
// note holds for the rest of the process.
[[noreturn]] void note_then_name_descriptors() {
    // The two pairs differ only in being opened before or after the note, so the order of these
    // calls is the test itself. Exit status 3 means a pair could not be made, 1 that a descriptor
    // was judged wrongly.
    int before[2], after[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, before) != 0) _exit(3);
    pc_lines_note_inherited();
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, after) != 0) _exit(3);
    std::string error;
    bool kept = pc_make_line("fd:" + std::to_string(before[0]), &error) != nullptr;
    std::string setting = "fd:" + std::to_string(after[0]);
    bool refused =
        pc_make_line(setting, &error) == nullptr && error == setting + ": not an open descriptor";
    _exit(kept && refused ? 0 : 1);
}

TEST(PlatformLines, OnlyInheritedDescriptorsAreACallersLine) {
    EXPECT_EXIT(note_then_name_descriptors(), ::testing::ExitedWithCode(0), "");
}
