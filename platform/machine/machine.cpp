// The machine's core: power-on, the full service, interrupt delivery,
// presenting, idling, and pc.h's CPU, time, console and program-end calls
// over the current machine.
#include "platform/machine/machine.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/machine/machine_testing.h"
#include "platform/pc.h"

namespace {

MachineConfig g_config;
// Never destroyed: a program object may close its stream while the statics
// are torn down at program end, and the file table is the machine's.
std::unique_ptr<Machine>& g_machine = *new std::unique_ptr<Machine>;

// The exit a signal asked for (-1: none). It stays outside the machine: the
// host's signal handler writes it at any moment, also while power-on takes
// one machine down and builds the next.
volatile sig_atomic_t g_requested_exit = -1;

std::vector<PcPortAccess>* g_trace = nullptr;

// The program's status-bar notice (pc_set_sysop_notice), and a mark the
// host raised that waits for the program's next idle moment.
void (*g_sysop_notice)(const char* mark, const char* brief) = nullptr;
std::string g_later_mark, g_later_brief;

void sysop_notice_later(const char* mark, const char* brief) {
    g_later_mark = mark ? mark : "";
    g_later_brief = brief ? brief : "";
}

void sysop_notice_now() {
    if (g_later_mark.empty() || !g_sysop_notice) return;
    std::string mark, brief;
    mark.swap(g_later_mark);
    brief.swap(g_later_brief);
    g_sysop_notice(mark.c_str(), brief.c_str());
}

constexpr int64_t kFrameUs = 16000;  // at most about 60 frames a second
// After Machine::kEmptyPollsBeforeWait empty polls in a row, a short block
// on the inputs, growing while nothing happens
constexpr int64_t kPollWaitMaxUs = 20000;
constexpr int64_t kIdleWaitUs = 50000;  // a released time slice
// A loop waiting on input alone still wakes now and then, so that a clock
// that was set or a wakeup that was lost costs at most this much.
constexpr int64_t kLongestWaitUs = 120000000;

}  // namespace

// Its quiet_calls: calls that may still pass without a look at the host and
// the devices' timers: a real host's input shows in its waits, and a
// thousand calls take microseconds. Anything that wants the machine at once
// sets it to 0 (an interrupt request, a mask or flag change, a wait ended).
// An end that a signal asks for is seen at the next full look, a few
// microseconds on. A plain global beside the machine, so the inline quiet
// call in every module is a counter and no load of the machine's address;
// the send lane's inline answers live beside it (see Machine::SendLane).
PcPortLane pc_port_lane;
Machine* pc_current_machine = nullptr;

// ------------------------------------------------------------------ core

MachineConfig& pc_config() {
    return g_config;
}
PcHost* pc_host() {
    return pc_current_machine ? pc_current_machine->host : nullptr;
}

void pc_power_on(PcHost* host) {
    // Loads the old machine gathered go to its line; its lane's answers go
    // with it.
    if (g_machine) g_machine->close_lane();
    pc_port_lane = PcPortLane{};
    pc_current_machine = nullptr;
    g_machine.reset();  // the old machine's devices go before the new ones are built
    g_machine = std::make_unique<Machine>(host, g_config);
    pc_current_machine = g_machine.get();
    // The core state is the new machine's; only what lives outside it is set.
    g_requested_exit = -1;
    g_later_mark.clear();
    host->machine = {pc_service_full, pc_request_exit, pc_exit_requested, pc_present_invalidate,
                     sysop_notice_later};
}

void Machine::service() {
    if (in_service_) return;
    in_service_ = true;
    close_lane();
    clocks.tod_fresh = clocks.now_fresh = false;
    if (g_requested_exit >= 0 && !exiting) {
        int code = g_requested_exit;
        g_requested_exit = -1;
        in_service_ = false;
        exit(code);
    }
    service_devices();
    dispatch_interrupts();
    // The frame clock is read once in some 8,000 calls only (every 32nd
    // service where every call is one): a frame due a few calls late is
    // never seen, and every module's calls get cheaper.
    if (++idle.services >= services_per_frame_look_) {
        idle.services = 0;
        present(false);
    }
    pc_port_lane.quiet_calls = host->quiet_calls();
    in_service_ = false;
}

void Machine::dispatch_interrupts() {
    if (cpu.in_dispatch) return;
    for (;;) {
        // Nearly always nothing is asking: no line up that its mask lets through.
        if (!cpu.interrupts_enabled || !pic.requested()) return;
        int irq = pic.acknowledge();
        if (irq < 0) return;
        PcIsr handler = cpu.vectors[PicPair::vector_of(irq)];
        if (!handler) {
            // Nobody home: the controller stays in service as on a PC without
            // a handler; acknowledge it here so the machine does not wedge.
            pic.cancel(irq);
            return;
        }
        bool saved_if = cpu.interrupts_enabled;
        cpu.interrupts_enabled = false;
        cpu.in_dispatch = true;
        handler();
        cpu.in_dispatch = false;
        cpu.interrupts_enabled = saved_if;
    }
}

void Machine::present(bool force) {
    int64_t now = host->now_us();
    Presenter& p = presenter;
    if (!force && now - p.last_us < kFrameUs) return;
    const uint8_t* cells = video.displayed();
    PcCursor c = video.cursor();
    bool same = p.valid && memcmp(cells, p.cells, sizeof p.cells) == 0 && c.row0 == p.cursor.row0 &&
                c.col0 == p.cursor.col0 && c.start == p.cursor.start && c.end == p.cursor.end;
    if (same) return;
    memcpy(p.cells, cells, sizeof p.cells);
    p.cursor = c;
    p.valid = true;
    p.last_us = now;
    // The caller's bytes go out before the sysop's screen is drawn.
    flush_lines();
    host->present(cells, c.row0, c.col0, (c.start & 0x20) == 0);
}

// An idle wait (a released slice, a poll that keeps finding nothing) lasts
// instead until the waiting loop's promised deadline when it gave one; a line
// whose modem status changes without waking the host shortens every wait.
void Machine::host_wait(int64_t us, bool idle_wait) {
    close_lane();
    if (idle_wait) {
        // Input may sit in a line's or the console's buffer, where the
        // host's wait cannot see it: take it in first, and do not sleep on it.
        unsigned seen = idle.activity;
        pc_port_lane.quiet_calls = 0;
        pc_service();
        if (idle.activity != seen) return;
    }
    if (idle_wait && idle.hint_until_us >= 0) {
        int64_t left = idle.hint_until_us - host->now_us();
        if (left > 0)
            us = std::min(left, kLongestWaitUs);
        else
            idle.hint_until_us = -1;  // due now: the loop looks again
    }
    bool streaming = false;
    for (int i = 0; i < 4; ++i) {
        PcLine* line = host->line(i);
        if (!line) continue;
        line->flush();
        int64_t look = line->status_wait_us();
        if (look >= 0 && look < us) us = look;
        if (!line->can_write()) streaming = true;
    }
    // The caller's bytes first: the sysop's screen is drawn after them.
    // While a line is still taking a stream the frames keep their rate, and
    // the wait ends when the next is due; once it pauses the screen is
    // drawn at once.
    present(!streaming);
    if (streaming && presenter.valid) {
        int64_t due = presenter.last_us + kFrameUs - host->now_us();
        if (due >= 0 && due < us) us = due;
    }
    host->wait(us);
    pc_port_lane.quiet_calls = 0;
    idle.empty_polls = 0;
}

void Machine::wait_after_empty_polls() {
    // A loop that keeps finding nothing sleeps longer each time; input wakes
    // the host at once, so only loops waiting on time alone notice.
    host_wait(idle.poll_wait_us, true);
    idle.poll_wait_us = std::min(idle.poll_wait_us * 2, kPollWaitMaxUs);
}

void Machine::note_activity() {
    ++idle.activity;
    idle.empty_polls = 0;
    idle.poll_wait_us = IdleState::kPollWaitMinUs;
    idle.hint_until_us = -1;
}

const PcHostTime& Machine::time_of_day() {
    if (!clocks.tod_fresh) {
        clocks.time_of_day = host->time_of_day();
        clocks.tod_fresh = true;
    }
    return clocks.time_of_day;
}

int64_t Machine::service_now_us() {
    if (!clocks.now_fresh) {
        clocks.now_us = host->now_us();
        clocks.now_fresh = true;
    }
    return clocks.now_us;
}

void Machine::exit(int code) {
    exiting = true;
    // A handler may itself end the program; the rest of the list still runs.
    while (!exit_handlers.empty()) {
        void (*h)() = exit_handlers.back();
        exit_handlers.pop_back();
        h();
    }
    present(true);
    pc_nosound();
    host->ending(code);
    restore_lines();
    host->exit(code);
    abort();  // a host's exit never returns
}

void pc_service_full() {
    if (pc_current_machine) pc_current_machine->service();
}

void pc_want_service() {
    pc_port_lane.quiet_calls = 0;
}

void pc_note_empty_poll() {
    pc_machine().note_empty_poll();
}

void pc_note_activity() {
    pc_machine().note_activity();
}

void pc_present_now() {
    if (pc_current_machine) pc_current_machine->present(true);
}
void pc_present_invalidate() {
    if (pc_current_machine) pc_current_machine->presenter.valid = false;
}
void pc_request_exit(int code) {
    g_requested_exit = code;
}
bool pc_exit_requested() {
    return g_requested_exit >= 0 && !(pc_current_machine && pc_current_machine->exiting);
}
void pc_exit_if_requested() {
    if (!pc_exit_requested()) return;
    int code = g_requested_exit;
    g_requested_exit = -1;
    pc_exit(code);
}
void pc_trace_ports(std::vector<PcPortAccess>* trace) {
    if (pc_current_machine) pc_current_machine->close_lane();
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
    if (pc_current_machine) pc_current_machine->close_lane();
    return !h || h->name_line(port - 1, setting, reason, size);
}

const char* pc_stdio_without_caller() {
    PcHost* h = pc_host();
    return h ? h->streams_without_caller() : nullptr;
}

bool pc_com_unicode(int port) {
    PcHost* h = pc_host();
    PcLine* line = h && port >= 1 && port <= 4 ? h->line(port - 1) : nullptr;
    return line && line->unicode();
}

// ------------------------------------------------------------------ CPU, ports

namespace {

// Out of the way of the port calls, which trace only in tests.
[[gnu::cold, gnu::noinline]] void trace_access(uint16_t port, const uint8_t* values, size_t count,
                                               bool write) {
    for (size_t i = 0; i < count; ++i) g_trace->push_back({port, values[i], write});
}

}  // namespace

namespace {

// The device path, apart from the lane's: its calls keep their registers
// out of the lane's way.
[[gnu::noinline]] uint8_t port_in_traced(Machine& m, uint16_t port) {
    uint8_t v = m.port_in(port);
    if (g_trace) [[unlikely]]
        trace_access(port, &v, 1, false);
    return v;
}

[[gnu::noinline]] void port_out_block_traced(Machine& m, uint16_t port, const uint8_t* data,
                                             size_t count) {
    if (g_trace) [[unlikely]]
        trace_access(port, data, count, true);
    m.port_out_block(port, data, count);
    pc_service();
    // Quiet calls ahead, and no trace to keep: the next loads may take the
    // lane.
    if (!g_trace && pc_port_lane.quiet_calls > 0) m.open_lane(port);
}

}  // namespace

uint8_t pc_inp_machine(uint16_t port) {
    pc_service();
    return port_in_traced(pc_machine(), port);
}

void pc_outp(uint16_t port, uint8_t value) {
    pc_service();
    if (g_trace) [[unlikely]]
        trace_access(port, &value, 1, true);
    pc_machine().port_out(port, value);
    pc_service();
}

void pc_outsb_machine(uint16_t port, const uint8_t* data, size_t count) {
    pc_service();
    port_out_block_traced(pc_machine(), port, data, count);
}

void pc_disable_machine() {
    pc_machine().cpu.interrupts_enabled = false;
}

void pc_enable_machine() {
    Machine& m = pc_machine();
    m.cpu.interrupts_enabled = true;
    if (m.pic.requested()) pc_port_lane.quiet_calls = 0;  // delivered now
    pc_service();
}

bool pc_interrupts_enabled() {
    return pc_machine().cpu.interrupts_enabled;
}

PcIsr pc_getvect(uint8_t vector) {
    pc_service();
    return pc_machine().cpu.vectors[vector];
}

void pc_setvect(uint8_t vector, PcIsr handler) {
    pc_machine().cpu.vectors[vector] = handler;
    pc_port_lane.quiet_calls = 0;
    pc_service();
}

void pc_int(uint8_t number, PcRegs* r) {
    pc_service();
    const MachineConfig& s = pc_machine().config;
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
    pc_machine().cpu.interrupts_enabled = true;
    pc_idle();
}

// ------------------------------------------------------------------ time

void pc_gettime(PcTime* t) {
    pc_service();
    pc_note_empty_poll();
    const PcHostTime& h = pc_machine().time_of_day();
    t->hour = uint8_t(h.hour);
    t->minute = uint8_t(h.minute);
    t->second = uint8_t(h.second);
    t->hundredths = uint8_t(h.hundredths);
}

int64_t pc_time() {
    pc_service();
    return pc_machine().host->calendar_seconds();
}

uint16_t pc_bios_ticks() {
    pc_service();
    pc_note_empty_poll();
    return Clock::bios_ticks(pc_machine().time_of_day());
}

long pc_clock() {
    pc_service();
    pc_note_empty_poll();
    Machine& m = pc_machine();
    return m.clock.run_time_ticks(m.service_now_us());
}

void pc_delay(unsigned milliseconds) {
    pc_service();
    Machine& m = pc_machine();
    int64_t end = m.host->now_us() + int64_t(milliseconds) * 1000;
    for (;;) {
        int64_t left = end - m.host->now_us();
        if (left <= 0) break;
        m.host_wait(left, false);
        pc_service();
    }
}

void pc_wait_hint(long milliseconds) {
    Machine* m = pc_current_machine;
    if (!m) return;
    m->idle.hint_until_us =
        milliseconds < 0 ? INT64_MAX / 2 : m->host->now_us() + int64_t(milliseconds) * 1000;
}

void pc_idle() {
    pc_service();
    pc_machine().host_wait(kIdleWaitUs, true);
    pc_service();
    sysop_notice_now();
}

// ------------------------------------------------------------------ console

void pc_console_write(const char* text, size_t length) {
    pc_service();
    // What the door sent the caller goes first: the console may be the
    // caller's terminal too.
    pc_machine().flush_lines();
    pc_machine().host->console_write(text, length);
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

void pc_tell_sysop(const char* text, size_t length, const char* mark, const char* brief) {
    pc_service();
    pc_machine().host->tell_sysop(text, length);
    if (mark && brief && g_sysop_notice) g_sysop_notice(mark, brief);
}

void pc_tell_sysop(const char* text) {
    pc_tell_sysop(text, strlen(text));
}

void pc_set_sysop_notice(void (*show)(const char* mark, const char* brief)) {
    g_sysop_notice = show;
}

int pc_console_getline(char* buffer, int size) {
    pc_service();
    Machine& m = pc_machine();
    m.present(true);
    return m.host->console_getline(buffer, size);
}

// ------------------------------------------------------------------ pages

void pc_page_event(const PcPageEvent& event) {
    PcHost* h = pc_host();
    if (!h) return;
    // What the caller was shown goes out before any notice is sent.
    if (pc_current_machine) pc_current_machine->flush_lines();
    h->page_event(event);
    // The consoles learn how the page ended, also when the door ends with it.
    if (event.outcome == PC_PAGE_STARTED || event.outcome > PC_PAGE_ANSWERED || !pc_current_machine)
        return;
    pc_current_machine->session.page_outcome = event.outcome;
    h->session(pc_current_machine->session);
}

int pc_page_cooldown_minutes() {
    return pc_config().page_cooldown_min;
}

int pc_chat_unattended_minutes() {
    return pc_config().chat_unattended_min;
}

int pc_sysop_consoles() {
    PcHost* h = pc_host();
    return h ? h->sysop_consoles() : 0;
}

// ------------------------------------------------------------------ program end

int pc_atexit(void (*handler)()) {
    pc_machine().exit_handlers.push_back(handler);
    return 0;
}

void pc_exit(int code) {
    pc_machine().exit(code);
}

// ------------------------------------------------------------------ session

void pc_session_caller(int node, const char* caller) {
    if (!pc_current_machine) return;
    Machine& m = *pc_current_machine;
    m.session = PcSessionFacts{};
    m.session.node = node;
    snprintf(m.session.caller, sizeof m.session.caller, "%s", caller ? caller : "");
    m.host->session(m.session);
}

void pc_session_state(PcSessionState state, const char* reason) {
    if (!pc_current_machine) return;
    Machine& m = *pc_current_machine;
    m.session.state = state;
    snprintf(m.session.reason, sizeof m.session.reason, "%s", reason ? reason : "");
    m.host->session(m.session);
}
