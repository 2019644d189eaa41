// Inside the virtual PC: what its devices and hosts share. Not for the
// modules above platform/; tests may use it to look at the machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/host.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos_files.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "platform/machine/power.h"
#include "platform/machine/uart.h"
#include "platform/machine/video.h"
#include "platform/pc.h"

// Catches the machine up with the host: takes in keys and line bytes,
// delivers pending interrupts, redraws the screen when due. Every service
// of pc.h calls it first, so the call that finds the machine quiet (the
// host's quiet_calls()) is inline and costs a counter (pc_port_lane's).
[[gnu::cold]] void pc_service_full();
inline void pc_service() {
    if (pc_port_lane.quiet_calls > 0) {
        pc_port_lane.quiet_calls = pc_port_lane.quiet_calls - 1;
        return;
    }
    pc_service_full();
}

// Polls that find nothing new are counted; after a run of them the machine
// blocks briefly on the host's inputs instead of spinning. Anything that
// happens (a key, a byte, output) ends the run.
void pc_note_empty_poll();
void pc_note_activity();
// Something wants the machine's full attention at the next call (an
// interrupt request that went up, a mask that changed): between such
// events a real host's machine looks at its inputs only now and then.
void pc_want_service();

// Draws the screen now if it changed (before the machine blocks or ends).
void pc_present_now();
// Forgets what the host was shown, so the next present is complete.
void pc_present_invalidate();

// Set by the host's signal handling: the program is to end through its exit
// handlers at the next service (hang-up, termination).
void pc_request_exit(int code);
// Ends the program now when an end was requested: for loops that may run
// long without any other service (reading a file on an endless device).
void pc_exit_if_requested();
bool pc_exit_requested();

// The CPU's part of the machine: the interrupt flag, the vector table, and
// whether a hardware interrupt's handler is running (handlers do not nest).
struct Cpu {
    bool interrupts_enabled = true;  // IF
    bool in_dispatch = false;
    PcIsr vectors[256] = {};
};

// What the host was last shown: a frame is presented only when the screen
// or the cursor changed, and at most about 60 times a second.
struct Presenter {
    // The host is shown nothing until the screen changes from the blank one
    // a PC boots with, so a console keeps its terminal until then.
    Presenter(const Video& video, int64_t start_us)
        : last_us(start_us - 1000000), cursor(video.cursor()) {
        memcpy(cells, video.displayed(), sizeof cells);
    }
    int64_t last_us;
    bool valid = true;  // false: the next present is complete
    uint8_t cells[PC_ROWS * PC_COLS * 2];
    PcCursor cursor;
};

// How the machine idles: polls in a row that found nothing, the waiting
// loop's promise (pc_wait_hint) and the next block of a polling loop.
struct IdleState {
    static constexpr int64_t kPollWaitMinUs = 1000;
    int empty_polls = 0;
    // Host time until which nothing is due but input; -1 when none is given.
    int64_t hint_until_us = -1;
    int64_t poll_wait_us = kPollWaitMinUs;
    unsigned services = 0;  // full services since the frame clock was last read
    unsigned activity = 0;  // counts pc_note_activity
};

// The host's clocks as last read; read again once a full service has run.
struct HostClocks {
    bool tod_fresh = false, now_fresh = false;
    PcHostTime time_of_day = {};
    int64_t now_us = 0;
};

// The machine: its devices, the host behind them and the core state of the
// running program, all built at power-on from the configuration. It is the
// UARTs' bus.
class Machine : public UartBus {
public:
    Machine(PcHost* host, const MachineConfig& config);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    PcHost* const host;
    const MachineConfig& config;
    PicPair pic;
    Pit pit;
    Uart uart[4];
    Video video;
    Keyboard keyboard;
    Clock clock;

    Cpu cpu;
    Presenter presenter;
    IdleState idle;
    HostClocks clocks;
    std::vector<void (*)()> exit_handlers;  // run last first by pc_exit
    bool exiting = false;                   // pc_exit has begun
    PcSessionFacts session;                 // as last told to the host
    DosFiles files;

    // The driver's steady state while it sends on one UART: the status
    // reads it makes between FIFO loads (the modem status for CTS, the line
    // status for THRE) and its read of the modem control lines before a
    // block are answered as the UART would answer them, and the
    // loads gather here and go to the UART as one block. It opens after a
    // load that the UART passed to the line whole (Uart::sends_steadily)
    // on a host whose calls may pass quietly, and closes, handing over what
    // it gathered, before any other access, any service of the machine,
    // any wait, and when it is full: everything else sees the UART as if
    // each access had gone to it. The port calls take its answers inline
    // from pc_port_lane (pc.h); closing it counts what they took (the
    // activity of the loads, the empty modem status polls since the last).
    struct SendLane {
        int uart = -1;  // the UART whose lane is open, or -1
        int polls_at_open = 0;
        uint8_t loads[4096];
    } lane;
    void open_lane(uint16_t port);
    void close_lane_now();
    void close_lane() {
        if (lane.uart >= 0) close_lane_now();
    }

    // The devices' ports; an unused port reads FFh.
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    void port_out_block(uint16_t port, const uint8_t* data, size_t count);
    // Takes in the host's keys and the lines' bytes; the UARTs' requests go
    // to the controllers.
    void service_devices();
    // Every line gets what was sent, now.
    void flush_lines();
    // Program end: every line gets what was sent and is given back.
    void restore_lines();

    // The full service behind pc_service().
    void service();
    // Delivers the most urgent pending interrupt that the masks and the
    // in-service state allow; repeats while more are pending.
    void dispatch_interrupts();
    // Shows the host the screen if it changed and a frame is due (or now).
    void present(bool force);
    // Waits on the host for at most us microseconds (see machine.cpp).
    void host_wait(int64_t us, bool idle_wait);
    // A status read or key poll that found nothing: many in a row make the
    // machine wait on the host.
    void note_empty_poll() {
        if (++idle.empty_polls >= kEmptyPollsBeforeWait) wait_after_empty_polls();
    }
    static constexpr int kEmptyPollsBeforeWait = 64;
    void note_activity();
    const PcHostTime& time_of_day();
    int64_t service_now_us();  // the host's clock, read once per service
    [[noreturn]] void exit(int code);

    // UartBus
    int64_t now_us() override { return host->now_us(); }
    PcLine* line(int index) override { return host->line(index); }
    void port_opened(int index) override { host->port_opened(index); }
    void port_used(int index) override { host->port_used(index); }
    void activity() override { note_activity(); }
    void empty_poll() override { note_empty_poll(); }

private:
    void update_irq();
    // After an access to that UART alone.
    void update_irq(int index) {
        if (uart[index].interrupt() != bool((wanting_ >> index) & 1)) update_irq();
    }
    // The UART that decodes the port, or -1. COM1 is looked at first: it
    // is the port of nearly every call.
    static int uart_at(uint16_t port) {
        if ((port & ~7) == UART_COM_BASE[0]) return 0;
        switch (port & ~7) {
            case UART_COM_BASE[0]:
                return 0;
            case UART_COM_BASE[1]:
                return 1;
            case UART_COM_BASE[2]:
                return 2;
            case UART_COM_BASE[3]:
                return 3;
        }
        return -1;
    }

    void wait_after_empty_polls();
    uint8_t port_in_other(uint16_t port);

    int irq_levels_ = -1;      // bit per IRQ, as last given to the controllers
    unsigned wanting_ = 0;     // bit per UART whose interrupt output is up
    unsigned speaker_hz_ = 0;  // the tone the host plays
    bool in_service_ = false;  // service() runs; calls made inside it pass
    const unsigned services_per_frame_look_ = host->quiet_calls() > 0
                                                  ? std::max(1, 8192 / (host->quiet_calls() + 1))
                                                  : 32;
};

inline uint8_t Machine::port_in(uint16_t port) {
    close_lane();
    // The UARTs first: a driver's status reads are most of all port reads.
    if (int i = uart_at(port); i >= 0) {
        uint16_t offset = uint16_t(port & 7);
        uint8_t v = uart[i].read(offset);
        if (!Uart::read_is_quiet(offset, v)) update_irq(i);
        return v;
    }
    return port_in_other(port);
}

inline void Machine::port_out_block(uint16_t port, const uint8_t* data, size_t count) {
    close_lane();
    if (int i = uart_at(port); i >= 0) {
        uart[i].write_block(uint16_t(port & 7), data, count);
        update_irq(i);
        return;
    }
    for (size_t i = 0; i < count; ++i) port_out(port, data[i]);
}

// The machine powered on last.
extern Machine* pc_current_machine;
inline Machine& pc_machine() {
    return *pc_current_machine;
}
