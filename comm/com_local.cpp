// INCOMPLETE: the serial port is not driven yet. These versions do what a
// local session needs (nothing: no port is opened) until the UART driver
// replaces them.
#include "comm/com.h"

void com_open(int) {}
void com_configure(int32_t, int, int, int) {}
void com_set_speed(int32_t) {}
void com_set_line(int, int, int) {}
void com_set_fifo(int) {}
void com_close() {}
void com_isr() {}
int com_receive() { return -1; }
int com_rx_waiting() { return 0; }
void com_send(int) {}
int com_carrier() { return 1; }
void com_set_dtr(int) {}
void com_send_modem_string(const char*) {}
int com_wait_byte(int) { return -1; }
int door_detect_ansi() { return 1; }
int door_detect_rip() { return 0; }
void door_hang_up() {}
void com_reset() {}
