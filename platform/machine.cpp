// The machine's core: CPU flag, interrupt controllers and vectors, software
// interrupts, time, idling, console streams and program end.
#include "platform/machine.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/pc.h"

namespace {

MachineConfig g_config;
std::optional<Machine> g_machine;
PcHost* g_host = nullptr;  // the machine's, for the calls that need nothing else

bool g_if = true;  // CPU interrupt flag
bool g_in_isr_dispatch = false;

PcIsr g_vectors[256] = {};

std::vector<void (*)()> g_exit_handlers;
bool g_exiting = false;
// Written by the host's signal handler.
volatile sig_atomic_t g_requested_exit = -1;

int64_t g_last_present_us = -1000000;
bool g_present_valid = false;
uint8_t g_presented[PC_ROWS * PC_COLS * 2];
PcCursor g_presented_cursor;

int g_empty_polls = 0;
// The waiting loop's promise (pc_wait_hint): host time until which nothing
// is due but input; -1 when none is given.
int64_t g_hint_until_us = -1;
unsigned g_services = 0;
unsigned g_activity = 0;  // counts pc_note_activity
// The host's clocks as last read; read again once a full service has run.
bool g_tod_fresh = false, g_now_fresh = false;
PcHostTime g_time_of_day;
int64_t g_now_us = 0;
int64_t g_poll_wait_us = 1000;  // the next block of a polling loop
bool g_in_service = false;

std::vector<PcPortAccess>* g_trace = nullptr;

PcSessionFacts g_session;

constexpr int64_t kFrameUs = 16000;        // at most about 60 frames a second
constexpr int kEmptyPollsBeforeWait = 64;  // polls in a row that find nothing
constexpr int64_t kPollWaitMinUs = 1000;   // then a short block on the inputs,
constexpr int64_t kPollWaitMaxUs = 20000;  // growing while nothing happens
constexpr int64_t kIdleWaitUs = 50000;     // a released time slice
// A loop waiting on input alone still wakes now and then, so that a clock
// that was set or a wakeup that was lost costs at most this much.
constexpr int64_t kLongestWaitUs = 120000000;

// Delivers the most urgent pending interrupt that the masks and the
// in-service state allow; repeats while more are pending.
void dispatch_interrupts() {
    if (g_in_isr_dispatch) return;
    PicPair& pic = g_machine->pic;
    for (;;) {
        // Nearly always nothing is asking: no line up that its mask lets through.
        if (!g_if || !pic.requested()) return;
        int irq = pic.acknowledge();
        if (irq < 0) return;
        PcIsr handler = g_vectors[PicPair::vector_of(irq)];
        if (!handler) {
            // Nobody home: the controller stays in service as on a PC without
            // a handler; acknowledge it here so the machine does not wedge.
            pic.cancel(irq);
            return;
        }
        bool saved_if = g_if;
        g_if = false;
        g_in_isr_dispatch = true;
        handler();
        g_in_isr_dispatch = false;
        g_if = saved_if;
    }
}

void present_if_due(bool force) {
    if (!g_host) return;
    int64_t now = g_host->now_us();
    if (!force && now - g_last_present_us < kFrameUs) return;
    const uint8_t* cells = g_machine->video.displayed();
    PcCursor c = g_machine->video.cursor();
    bool same = g_present_valid && memcmp(cells, g_presented, sizeof g_presented) == 0 &&
                c.row0 == g_presented_cursor.row0 && c.col0 == g_presented_cursor.col0 &&
                c.start == g_presented_cursor.start && c.end == g_presented_cursor.end;
    if (same) return;
    memcpy(g_presented, cells, sizeof g_presented);
    g_presented_cursor = c;
    g_present_valid = true;
    g_last_present_us = now;
    g_host->present(cells, c.row0, c.col0, (c.start & 0x20) == 0);
}

// Waits on the host for at most us microseconds, keeping the machine alive.
// An idle wait (a released slice, a poll that keeps finding nothing) lasts
// instead until the waiting loop's promised deadline when it gave one; a line
// whose modem status changes without waking the host shortens every wait.
void host_wait(int64_t us, bool idle) {
    if (idle) {
        // Input may sit in a line's or the console's buffer, where the
        // host's wait cannot see it: take it in first, and do not sleep on it.
        unsigned seen = g_activity;
        pc_quiet_calls = 0;
        pc_service();
        if (g_activity != seen) return;
    }
    present_if_due(true);
    if (idle && g_hint_until_us >= 0) {
        int64_t left = g_hint_until_us - g_host->now_us();
        if (left > 0)
            us = std::min(left, kLongestWaitUs);
        else
            g_hint_until_us = -1;  // due now: the loop looks again
    }
    for (int i = 0; i < 4; ++i) {
        PcLine* line = g_host->line(i);
        if (!line) continue;
        line->flush();
        int64_t look = line->status_wait_us();
        if (look >= 0 && look < us) us = look;
    }
    g_host->wait(us);
    pc_quiet_calls = 0;
    g_empty_polls = 0;
}

const PcHostTime& time_of_day() {
    if (!g_tod_fresh) {
        g_time_of_day = g_host->time_of_day();
        g_tod_fresh = true;
    }
    return g_time_of_day;
}

int64_t now_us() {
    if (!g_now_fresh) {
        g_now_us = g_host->now_us();
        g_now_fresh = true;
    }
    return g_now_us;
}

}  // namespace

// Calls that may still pass without a look at the host and the devices'
// timers: a real host's input shows in its waits, and a few hundred calls
// take microseconds. Anything that wants the machine at once sets it to 0
// (an interrupt request, a mask or flag change, a wait ended). An end that
// a signal asks for is seen at the next full look, a few microseconds on.
int pc_quiet_calls = 0;
Machine* pc_current_machine = nullptr;

// ------------------------------------------------------------------ core

MachineConfig& pc_config() {
    return g_config;
}
PcHost* pc_host() {
    return g_host;
}

void pc_power_on(PcHost* host) {
    g_machine.reset();  // the old machine's devices go before the new ones are built
    g_machine.emplace(host, g_config);
    pc_current_machine = &*g_machine;
    g_host = host;
    g_if = true;
    g_in_isr_dispatch = false;
    memset(g_vectors, 0, sizeof g_vectors);
    g_exit_handlers.clear();
    g_exiting = false;
    g_requested_exit = -1;
    g_last_present_us = g_machine->clock.start_us() - 1000000;
    g_empty_polls = 0;
    g_hint_until_us = -1;
    g_poll_wait_us = kPollWaitMinUs;
    g_in_service = false;
    pc_quiet_calls = 0;
    g_tod_fresh = g_now_fresh = false;
    g_session = PcSessionFacts{};
    // The host is shown nothing until the screen changes from the blank one
    // a PC boots with, so a console keeps its terminal until then.
    memcpy(g_presented, g_machine->video.displayed(), sizeof g_presented);
    g_presented_cursor = g_machine->video.cursor();
    g_present_valid = true;
    pc_files_power_on();
}

void pc_service_full() {
    if (!g_host || g_in_service) return;
    g_in_service = true;
    g_tod_fresh = g_now_fresh = false;
    if (g_requested_exit >= 0 && !g_exiting) {
        int code = g_requested_exit;
        g_requested_exit = -1;
        g_in_service = false;
        pc_exit(code);
    }
    g_machine->service_devices();
    dispatch_interrupts();
    // The frame clock is read on every 32nd service only: a frame due a few
    // calls late is never seen, and every module's calls get cheaper.
    if ((++g_services & 31) == 0) present_if_due(false);
    pc_quiet_calls = g_host->quiet_calls();
    g_in_service = false;
}

void pc_want_service() {
    pc_quiet_calls = 0;
}

void pc_note_empty_poll() {
    if (++g_empty_polls < kEmptyPollsBeforeWait) return;
    // A loop that keeps finding nothing sleeps longer each time; input wakes
    // the host at once, so only loops waiting on time alone notice.
    host_wait(g_poll_wait_us, true);
    g_poll_wait_us = std::min(g_poll_wait_us * 2, kPollWaitMaxUs);
}

void pc_note_activity() {
    ++g_activity;
    g_empty_polls = 0;
    g_poll_wait_us = kPollWaitMinUs;
    g_hint_until_us = -1;
}

void pc_present_now() {
    present_if_due(true);
}
void pc_present_invalidate() {
    g_present_valid = false;
}
void pc_request_exit(int code) {
    g_requested_exit = code;
}
bool pc_exit_requested() {
    return g_requested_exit >= 0 && !g_exiting;
}
void pc_exit_if_requested() {
    if (!pc_exit_requested()) return;
    int code = g_requested_exit;
    g_requested_exit = -1;
    pc_exit(code);
}
void pc_trace_ports(std::vector<PcPortAccess>* trace) {
    g_trace = trace;
}

// ------------------------------------------------------------------ serial lines

bool pc_com_line(int port, PcComLine kind, int fd, char* reason, size_t size) {
    if (port < 1 || port > 4) return true;
    char setting[32];
    if (kind == PC_COM_STDIO)
        snprintf(setting, sizeof setting, "stdio");
    else
        snprintf(setting, sizeof setting, "%s%d", kind == PC_COM_FD ? "fd:" : "telnet-fd:", fd);
    PcHost* h = pc_host();
    return !h || h->name_line(port - 1, setting, reason, size);
}

// ------------------------------------------------------------------ CPU, ports

uint8_t pc_inp(uint16_t port) {
    pc_service();
    uint8_t v = g_machine->port_in(port);
    if (g_trace) g_trace->push_back({port, v, false});
    return v;
}

void pc_outp(uint16_t port, uint8_t value) {
    pc_service();
    if (g_trace) g_trace->push_back({port, value, true});
    g_machine->port_out(port, value);
    pc_service();
}

void pc_outsb(uint16_t port, const uint8_t* data, size_t count) {
    pc_service();
    if (g_trace)
        for (size_t i = 0; i < count; ++i) g_trace->push_back({port, data[i], true});
    g_machine->port_out_block(port, data, count);
    pc_service();
}

void pc_disable() {
    g_if = false;
}

void pc_enable() {
    g_if = true;
    if (g_machine->pic.requested()) pc_quiet_calls = 0;  // delivered now
    pc_service();
}

bool pc_interrupts_enabled() {
    return g_if;
}

PcIsr pc_getvect(uint8_t vector) {
    pc_service();
    return g_vectors[vector];
}

void pc_setvect(uint8_t vector, PcIsr handler) {
    g_vectors[vector] = handler;
    pc_quiet_calls = 0;
    pc_service();
}

void pc_int(uint8_t number, PcRegs* r) {
    pc_service();
    const MachineConfig& s = g_config;
    switch (number) {
        case 0x21:
            if (r->ax == 0x2B01) {
                // Set date with an impossible date: DOS refuses with AL=FFh;
                // DESQview takes the letters as its installation check.
                r->ax = uint16_t((r->ax & 0xFF00) | (s.desqview ? 0x00 : 0xFF));
            } else if ((r->ax >> 8) == 0x30) {
                r->ax = uint16_t((s.dos_minor << 8) | s.dos_major);
            }
            break;
        case 0x2F:
            if (r->ax == 0x1600) {
                r->ax = uint16_t((r->ax & 0xFF00) | s.windows_check_al);
            } else if (r->ax == 0x1680) {
                if (s.windows_check_al >= 3 && s.windows_check_al != 0x80 &&
                    s.windows_check_al != 0xFF)
                    r->ax = 0x1600;  // AL=0: the slice was released
                pc_idle();
            } else if (r->ax == 0x1000) {
                r->ax = uint16_t((r->ax & 0xFF00) | 0xFF);  // sharing is installed
            }
            break;
        case 0x15:
            if (s.desqview && r->ax == 0x1000) pc_idle();
            break;
        default:
            break;
    }
}

void pc_os2_idle() {
    g_if = true;
    pc_idle();
}

// ------------------------------------------------------------------ time

void pc_gettime(PcTime* t) {
    pc_service();
    pc_note_empty_poll();
    const PcHostTime& h = time_of_day();
    t->hour = uint8_t(h.hour);
    t->minute = uint8_t(h.minute);
    t->second = uint8_t(h.second);
    t->hundredths = uint8_t(h.hundredths);
}

uint16_t pc_bios_ticks() {
    pc_service();
    pc_note_empty_poll();
    return Clock::bios_ticks(time_of_day());
}

long pc_clock() {
    pc_service();
    pc_note_empty_poll();
    return g_machine->clock.run_time_ticks(now_us());
}

void pc_delay(unsigned milliseconds) {
    pc_service();
    int64_t end = g_host->now_us() + int64_t(milliseconds) * 1000;
    for (;;) {
        int64_t left = end - g_host->now_us();
        if (left <= 0) break;
        host_wait(left, false);
        pc_service();
    }
}

void pc_wait_hint(long milliseconds) {
    if (!g_host) return;
    g_hint_until_us =
        milliseconds < 0 ? INT64_MAX / 2 : g_host->now_us() + int64_t(milliseconds) * 1000;
}

void pc_sleep(unsigned seconds) {
    pc_delay(seconds * 1000u);
}

void pc_idle() {
    pc_service();
    host_wait(kIdleWaitUs, true);
    pc_service();
}

// ------------------------------------------------------------------ console

void pc_console_write(const char* text, size_t length) {
    pc_service();
    g_host->console_write(text, length);
}

int pc_console_vprintf(const char* format, va_list args) {
    char buffer[1024];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return n;
    size_t len = size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1;
    pc_console_write(buffer, len);
    return n;
}

int pc_console_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pc_console_vprintf(format, ap);
    va_end(ap);
    return n;
}

void pc_console_error(const char* text, size_t length) {
    pc_service();
    g_host->console_error(text, length);
}

int pc_console_getline(char* buffer, int size) {
    pc_service();
    present_if_due(true);
    return g_host->console_getline(buffer, size);
}

// ------------------------------------------------------------------ pages

void pc_page_event(const PcPageEvent& event) {
    if (g_host) g_host->page_event(event);
}

// ------------------------------------------------------------------ program end

int pc_atexit(void (*handler)()) {
    g_exit_handlers.push_back(handler);
    return 0;
}

void pc_exit(int code) {
    g_exiting = true;
    // A handler may itself end the program; the rest of the list still runs.
    while (!g_exit_handlers.empty()) {
        void (*h)() = g_exit_handlers.back();
        g_exit_handlers.pop_back();
        h();
    }
    pc_present_now();
    pc_nosound();
    g_machine->restore_lines();
    g_host->exit(code);
    abort();  // a host's exit never returns
}

// ------------------------------------------------------------------ session

void pc_session_caller(int node, const char* caller) {
    g_session = PcSessionFacts{};
    g_session.node = node;
    snprintf(g_session.caller, sizeof g_session.caller, "%s", caller ? caller : "");
    if (g_host) g_host->session(g_session);
}

void pc_session_state(PcSessionState state, const char* reason) {
    g_session.state = state;
    snprintf(g_session.reason, sizeof g_session.reason, "%s", reason ? reason : "");
    if (g_host) g_host->session(g_session);
}
