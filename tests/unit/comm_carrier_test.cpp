// Carrier, DTR, bounded waits, the terminal probes, modem strings and hang-up.
#include "platform/machine/machine_testing.h"
#include "support/com_fixture.h"

namespace {

using CommCarrier = SimComTest;

// ESC[6n asks the terminal for its cursor position. Each "\b \b" rubs out one character, four for
// the query's four bytes, in case the terminal showed them as text.
const std::string kAnsiQuery = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string kRipQuery = "\x1b[!\b \b\b \b\b \b";

TEST_F(CommCarrier, LocalSessionProbesAndHangUpNeverTouchThePort) {
    ComSession.baud_rate = 0;
    std::vector<PcPortAccess> trace;
    pc_trace_ports(&trace);
    EXPECT_EQ(door_detect_ansi(), 1);
    EXPECT_EQ(door_detect_rip(), 0);
    com_send_modem_string("ATZ^M");
    door_hang_up();
    pc_trace_ports(nullptr);
    // The range takes in the usual addresses of COM1 to COM4, from 0x2E8 to COM1's last register
    // at 0x3FF.
    for (const PcPortAccess& a : trace) EXPECT_FALSE(a.port >= 0x2E8 && a.port <= 0x3FF);
    EXPECT_EQ(seconds(), 0.0);
}

TEST_F(CommCarrier, CarrierFollowsDcdAndIsAbsentWithoutAnOpenPort) {
    EXPECT_EQ(com_carrier(), 0) << "remote session, no port open";
    std::vector<PcPortAccess> trace;
    pc_trace_ports(&trace);
    com_set_dtr(0);
    pc_trace_ports(nullptr);
    EXPECT_TRUE(trace.empty()) << "com_set_dtr writes nothing while closed";

    open_port(2);
    EXPECT_EQ(com_carrier(), 1);
    caller(2).dcd_line = false;
    EXPECT_EQ(com_carrier(), 0);
    com_set_dtr(0);
    // 0x2FC is COM2's modem control register. The mask keeps DTR (1), RTS (2) and OUT2 (8), so
    // 0x0A means that the last two stayed on.
    EXPECT_EQ(pc_inp(0x2FC) & 0x0B, 0x0A) << "only DTR dropped";
    EXPECT_FALSE(caller(2).dtr);
    com_set_dtr(1);
    EXPECT_EQ(pc_inp(0x2FC) & 0x0B, 0x0B);
}

TEST_F(CommCarrier, WaitByteReturnsWaitingByteTimesOutOrEndsOnCarrierLoss) {
    open_port(1);
    EXPECT_EQ(com_wait_byte(0), -1);
    EXPECT_EQ(seconds(), 0.0) << "zero seconds return at once";
    caller().send("k");
    EXPECT_EQ(com_wait_byte(0), 'k');
    caller().send_at(1'500'000, "m");
    EXPECT_EQ(com_wait_byte(2), 'm');
    EXPECT_EQ(com_wait_byte(2), -1);
    // The "m" came at 1.5 s and the wait after it ran its full 2 s.
    EXPECT_NEAR(seconds(), 3.5, 0.1);

    caller().dcd_line = false;
    // Losing the carrier ends the program with code 0; it is not reported as a timeout's -1.
    EXPECT_PROGRAM_EXIT(com_wait_byte(5), 0);
}

TEST_F(CommCarrier, AnsiProbeSendsQueryWaitsByConnectSpeedAndSwallowsTheReport) {
    struct {
        int32_t baud;
        double wait_s;
    } cases[] = {{1200, 6}, {2400, 3}, {38400, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        ComSession.baud_rate = c.baud;
        open_port(1, c.baud);
        caller().sent.clear();
        // Bytes waiting before the query must not be taken for its answer, or the "o" would end
        // the probe at once.
        caller().send("old");
        double start = seconds();
        EXPECT_EQ(door_detect_ansi(), 0) << "no answer";
        EXPECT_NEAR(seconds() - start, c.wait_s, 0.1);
        EXPECT_EQ(caller().sent, kAnsiQuery);
        EXPECT_EQ(com_receive(), -1) << "earlier bytes were discarded";
    }

    caller().send_at(host.clock_us + 200'000, "\x1b[24;80R");
    // This comes 0.8 s after the report, within the second of silence that ends the swallowing, so
    // it goes too; the probe then returns at 1.0 + 1.0 = 2.0 s.
    caller().send_at(host.clock_us + 1'000'000, "more");
    double start = seconds();
    EXPECT_EQ(door_detect_ansi(), 1);
    std::string rest;
    for (int b; (b = com_receive()) != -1;) rest += char(b);
    EXPECT_EQ(rest, "") << "the whole report and what followed within a second each";
    EXPECT_NEAR(seconds() - start, 2.0, 0.1);

    caller().send_at(host.clock_us + 100'000, "x[24;80R");
    EXPECT_EQ(door_detect_ansi(), 0) << "a first byte other than ESC";
    EXPECT_EQ(com_receive(), '[') << "the rest stays for the next reader";
}

TEST_F(CommCarrier, RipProbeWaitsForR) {
    open_port(1);
    caller().send_at(300'000, "RIPSCRIP015400");
    EXPECT_EQ(door_detect_rip(), 1);
    EXPECT_EQ(caller().sent, kRipQuery);
    EXPECT_EQ(caller().sent.size(), 12u);
    EXPECT_EQ(com_receive(), -1);
}

TEST_F(CommCarrier, CarrierLossDuringAProbeEndsTheProgram) {
    open_port(1);
    // The hook runs inside the host's waits, so the carrier drops in the middle of the probe's 3 s
    // wait.
    host.on_wait = [&] {
        if (seconds() > 1) caller().dcd_line = false;
    };
    EXPECT_PROGRAM_EXIT(door_detect_ansi(), 0);
}

TEST_F(CommCarrier, ModemStringPausesAndControlCharacters) {
    open_port(1);
    com_send_modem_string("~~~+++~~~ATH0^M");
    EXPECT_EQ(caller().sent, "+++ATH0\r");
    // Six ~ of 0.5 s and eight characters of 0.05 s make 3.4 s; ^M counts as one character.
    EXPECT_NEAR(seconds(), 6 * 0.5 + 8 * 0.05, 0.01);
    ASSERT_EQ(caller().sent_at_us.size(), 8u);
    EXPECT_EQ(caller().sent_at_us[0], 1'500'000) << "1.5 s of silence first";
    // The three + end at 1.5 + 3 x 0.05 = 1.65 s, and three more ~ put the A at 3.15 s.
    EXPECT_EQ(caller().sent_at_us[3], 1'650'000 + 1'500'000) << "and again after +++";

    caller().sent.clear();
    int64_t t = host.clock_us;
    com_send_modem_string("AB^");
    EXPECT_EQ(caller().sent, "AB") << "a final ^ sends nothing";
    EXPECT_EQ(host.clock_us - t, 150'000) << "but pauses like a character";
    caller().sent.clear();
    com_send_modem_string("^[^@x");
    // The length is given because the string has a null inside, at which a plain literal would be
    // cut.
    EXPECT_EQ(caller().sent, std::string("\x1b\0x", 3));
}

TEST_F(CommCarrier, HangUpDropsDtrAndUsesTheModemOnlyWhenCarrierStays) {
    open_port(1);
    door_hang_up();
    EXPECT_EQ(caller().sent, "") << "carrier went with DTR: no hang-up string";
    EXPECT_TRUE(caller().dtr) << "DTR raised again";
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_LT(seconds(), 0.1);
    door_hang_up();  // no carrier: nothing
    EXPECT_EQ(caller().control_log.size(), 3u);

    caller().dcd_line = true;
    // The line now keeps its carrier when DTR drops, which forces the way through the modem
    // string.
    caller().dtr_drop_hangs_up = false;
    double start = seconds();
    door_hang_up();
    EXPECT_EQ(caller().sent, "+++ATH0\r");
    // 10 s waiting after the DTR drop, 3.4 s for the string with its pauses, and 10 s waiting
    // again.
    EXPECT_NEAR(seconds() - start, 10 + 3.4 + 10, 0.2) << "both carrier waits ran out";
    EXPECT_TRUE(caller().dtr);
    // The first hang-up sent nothing, so these are the string's bytes, none sent before the first
    // wait was over.
    for (int64_t at : caller().sent_at_us) EXPECT_GE(at, int64_t(10e6));
}

}  // namespace
