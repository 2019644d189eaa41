// The UART driver, carrier, hang-up and the terminal probes.
#pragma once

#include <cstdint>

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

int com_carrier();
void com_set_dtr(int on);
void com_send_modem_string(const char* s);
int com_wait_byte(int seconds);
int door_detect_ansi();
int door_detect_rip();
void door_hang_up();

void com_reset();
