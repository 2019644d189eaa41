// Inside the virtual PC: what its devices and hosts share. Not for the
// modules above platform/; tests may use it to look at the machine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host.h"
#include "platform/pc.h"

// Catches the machine up with the host: takes in keys and line bytes,
// delivers pending interrupts, redraws the screen when due. Every service
// of pc.h calls it first.
void pc_service();

// Polls that find nothing new are counted; after a run of them the machine
// blocks briefly on the host's inputs instead of spinning. Anything that
// happens (a key, a byte, output) ends the run.
void pc_note_empty_poll();
void pc_note_activity();

// Interrupt request lines of the two controllers, driven by the devices
// (level: the line stays up while the device wants service).
void pc_irq_level(int irq, bool up);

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

// Device hooks behind the port functions (each returns false when the port is
// not its own).
bool pc_video_port_in(uint16_t port, uint8_t* value);
bool pc_video_port_out(uint16_t port, uint8_t value);
bool pc_uart_port_in(uint16_t port, uint8_t* value);
bool pc_uart_port_out(uint16_t port, uint8_t value);
void pc_uart_power_on();
void pc_uart_service();        // moves bytes between lines and UARTs
void pc_uart_restore_lines();  // gives every host line back at program end
bool pc_speaker_port_in(uint16_t port, uint8_t* value);
bool pc_speaker_port_out(uint16_t port, uint8_t value);
void pc_speaker_power_on();
void pc_video_power_on();
void pc_keyboard_power_on();
void pc_keyboard_service();
void pc_files_power_on();
// The frame the host last needs: video memory of the displayed segment.
const uint8_t* pc_display_cells();
// What the CGA's mode-control port holds now.
uint8_t pc_cga_mode_port();
// The cursor as the BIOS keeps it, without servicing the machine.
PcCursor pc_cursor_get_raw();
