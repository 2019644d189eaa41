// Carrier detect, DTR, bounded waits for a byte, the ANSI and RIPscrip
// terminal probes, modem command strings and hang-up.
#include "comm/com.h"
#include "comm/com_session.h"
#include "platform/base/uart_regs.h"

namespace {

constexpr float kHangUpWait = 10.0f;
constexpr unsigned kLongPauseMs = 500, kCharPauseMs = 50;
const char kAnsiQuery[] = "\x1b[6n\b \b\b \b\b \b\b \b";
const char kRipQuery[] = "\x1b[!\b \b\b \b\b \b";
const char kHangUpString[] = "~~~+++~~~ATH0^M";

double seconds_since(long start) {
    return double(pc_clock() - start) / PC_CLK_TCK;
}

void send_text(const char* s) {
    for (; *s; ++s) com_send(static_cast<unsigned char>(*s));
}

// Sends the query and waits for the first byte of an answer; true when it is
// the expected one, after the rest of the answer has been swallowed.
int probe(const char* query, int expected) {
    while (com_carrier() && com_rx_waiting()) com_receive();
    send_text(query);
    if (com_wait_byte(ComSession.baud_rate >= 2400 ? 3 : 6) != expected) return 0;
    while (com_carrier() && com_wait_byte(1) != -1) {
    }
    return 1;
}

void wait_for_carrier_loss() {
    long start = pc_clock();
    while (com_carrier() && seconds_since(start) < kHangUpWait) {
    }
}

}  // namespace

// With no port open there is no line to a caller, so there is no carrier
// either: a remote session whose drop file names no port 1-4 ends at its
// first carrier test instead of waiting for keys that cannot come.
int com_carrier() {
    if (!ComPort.open) return 0;
    return (pc_inp(uint16_t(ComPort.base + UART_MSR)) & MSR_DCD) ? 1 : 0;
}

void com_set_dtr(int on) {
    if (!ComPort.open) return;
    uint16_t mcr = uint16_t(ComPort.base + UART_MCR);
    uint8_t v = pc_inp(mcr);
    pc_outp(mcr, uint8_t(on ? v | MCR_DTR : v & ~MCR_DTR));
}

int com_wait_byte(int seconds) {
    long start = pc_clock();
    for (;;) {
        if (!com_carrier()) pc_exit(0);
        if (com_rx_waiting()) return com_receive();
        if (!(seconds > seconds_since(start))) return -1;
    }
}

int door_detect_ansi() {
    if (!door_remote()) return 1;
    return probe(kAnsiQuery, 27);
}

int door_detect_rip() {
    if (!door_remote()) return 0;
    return probe(kRipQuery, 'R');
}

void com_send_modem_string(const char* s) {
    if (!door_remote()) return;
    for (; *s; ++s) {
        if (*s == '~') {
            pc_delay(kLongPauseMs);
            continue;
        }
        if (*s == '^') {
            if (s[1]) {
                ++s;
                com_send((static_cast<unsigned char>(*s) - 64) & 0xFF);
            }
        } else {
            com_send(static_cast<unsigned char>(*s));
        }
        pc_delay(kCharPauseMs);  // also after a lone '^' at the end
    }
}

void door_hang_up() {
    if (!door_remote() || !com_carrier()) return;
    com_set_dtr(0);
    wait_for_carrier_loss();
    com_set_dtr(1);
    if (!com_carrier()) return;
    com_send_modem_string(kHangUpString);
    wait_for_carrier_loss();
}
