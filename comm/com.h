// The UART driver, carrier, hang-up and the terminal probes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc.h"

constexpr int COM_RING_SIZE = 1024;

// The one serial port the door drives. com_isr alone writes rx_head, the
// ring's bytes and xoff_held; the main flow alone writes rx_tail.
struct ComPortRecord {
    uint16_t base;
    int16_t irq_on_slave;
    uint16_t pic_base;
    uint8_t irq_mask;
    uint8_t vector;
    PcIsr saved_vector;
    int16_t open;
    int16_t cts_flow;
    int16_t xon_xoff;
    volatile int16_t xoff_held;
    uint8_t rx_ring[COM_RING_SIZE];
    volatile uint16_t rx_head;
    volatile uint16_t rx_tail;
    uint8_t tx_load;  // bytes the transmitter takes at once: 16 with its FIFO on, else 1
};
extern ComPortRecord ComPort;

void com_open(int port);
void com_configure(int32_t speed, int data_bits, int parity, int stop_bits);
void com_set_speed(int32_t speed);
void com_set_line(int data_bits, int parity, int stop_bits);
void com_set_fifo(int level);
void com_close();
void com_isr();
int com_receive();
int com_rx_waiting();
void com_send(int byte);
// The bytes in order, as com_send sends each; the transmitter's FIFO is
// filled a load at a time, each load after the same checks.
void com_send_block(const uint8_t* data, size_t count);

int com_carrier();
void com_set_dtr(int on);
void com_send_modem_string(const char* s);
int com_wait_byte(int seconds);
int door_detect_ansi();
int door_detect_rip();
void door_hang_up();

// Back to the power-on state (tests run the door more than once).
void com_reset();
