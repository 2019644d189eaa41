// Inside the virtual PC: what its devices and hosts share. Not for the
// modules above platform/; tests may use it to look at the machine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/uart.h"
#include "platform/video.h"

// Catches the machine up with the host: takes in keys and line bytes,
// delivers pending interrupts, redraws the screen when due. Every service
// of pc.h calls it first, so the call that finds the machine quiet (the
// host's quiet_calls()) is inline and costs a counter.
extern int pc_quiet_calls;
[[gnu::cold]] void pc_service_full();
inline void pc_service() {
    if (pc_quiet_calls > 0) {
        pc_quiet_calls = pc_quiet_calls - 1;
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

// Every port access, for tests that check what the door did to the hardware.
struct PcPortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
};
void pc_trace_ports(std::vector<PcPortAccess>* trace);  // null stops tracing

// The machine: its devices and the host behind them, built at power-on
// from the configuration. It is the UARTs' bus.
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

    // UartBus
    int64_t now_us() override { return host->now_us(); }
    PcLine* line(int index) override { return host->line(index); }
    void port_opened(int index) override { host->port_opened(index); }
    void port_used(int index) override { host->port_used(index); }
    void activity() override { pc_note_activity(); }
    void empty_poll() override { pc_note_empty_poll(); }

private:
    void update_irq();
    void update_irq(int index);  // after an access to that UART alone

    int irq_levels_ = -1;      // bit per IRQ, as last given to the controllers
    unsigned wanting_ = 0;     // bit per UART whose interrupt output is up
    unsigned speaker_hz_ = 0;  // the tone the host plays
};

// The machine powered on last.
extern Machine* pc_current_machine;
inline Machine& pc_machine() {
    return *pc_current_machine;
}

// The files module's state back to power-on: every stream closed.
void pc_files_power_on();
// A file that lives in memory, for the fuzz targets: opening the DOS name
// (as the door spells it, letter case aside) for reading, or for update with
// "r+", works on these bytes without touching the disk. Writes change them
// in place and never make the file longer; no other process can lock it.
// The data must outlive its use; null forgets every such file.
void pc_files_memory(const char* dos_name, uint8_t* data, size_t size);
// What the CGA's mode-control port holds now (0x25 while the display is off).
uint8_t pc_cga_mode_port();
