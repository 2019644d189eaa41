// Serial ports. INCOMPLETE: no UART is fitted yet; the ports read as an
// empty bus (0xFF) until the 8250/16550 model arrives.
#include "platform/machine.h"

void pc_uart_power_on() {}
void pc_uart_service() {}
void pc_uart_restore_lines() {}
bool pc_uart_port_in(uint16_t, uint8_t*) { return false; }
bool pc_uart_port_out(uint16_t, uint8_t) { return false; }
