// Powering the virtual PC on: the program's entry and the tests attach the
// machine to a host (the Linux one or the simulated one) with this.
#pragma once

#include <string>

#include "platform/host/host.h"
#include "platform/host/machine_config.h"

// Attaches the machine to a host and powers it on: memory, devices, vectors,
// exit handlers and files all back to their power-on state.
void pc_power_on(PcHost* host);
PcHost* pc_host();

// The configuration the machine runs with: set it before power-on; tests may
// change the PC's answers (multitasker probes, IRQ wiring) afterwards.
MachineConfig& pc_config();

// A machine for a program that only uses its DOS files, on the Linux host
// with no screen, speaker, lines or console socket. False with *error when
// the host cannot be had.
bool pc_power_on_quiet(std::string* error);
