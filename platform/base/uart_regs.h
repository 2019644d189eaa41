// The 8250/16450/16550 UART as its data sheet names it: register offsets
// from the base port, their bits, and the standard COM port addresses. The
// machine's UART model, the door's driver and the tests all use these.
#pragma once

#include <cstdint>

// Register offsets. With LCR_DLAB set, offsets 0 and 1 are the divisor latch.
constexpr uint16_t UART_RBR = 0;  // receive buffer (read)
constexpr uint16_t UART_THR = 0;  // transmit holding (write)
constexpr uint16_t UART_DLL = 0;  // divisor latch, low byte
constexpr uint16_t UART_IER = 1;  // interrupt enable
constexpr uint16_t UART_DLM = 1;  // divisor latch, high byte
constexpr uint16_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint16_t UART_FCR = 2;  // FIFO control (write)
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status
constexpr uint16_t UART_MSR = 6;  // modem status
constexpr uint16_t UART_SCR = 7;  // scratch

// IER
constexpr uint8_t IER_RDA = 0x01;   // received data available
constexpr uint8_t IER_THRE = 0x02;  // transmit holding register empty
constexpr uint8_t IER_LS = 0x04;    // receiver line status
constexpr uint8_t IER_MS = 0x08;    // modem status

// IIR: bit 0 clear while an interrupt is pending; bits 1-3 say which.
constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_MS = 0x00;
constexpr uint8_t IIR_THRE = 0x02;
constexpr uint8_t IIR_RDA = 0x04;
constexpr uint8_t IIR_LS = 0x06;
constexpr uint8_t IIR_TIMEOUT = 0x0C;  // character timeout (FIFO mode)
constexpr uint8_t IIR_FIFO = 0xC0;     // FIFOs enabled

// FCR
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_RX_RESET = 0x02;
constexpr uint8_t FCR_TX_RESET = 0x04;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;  // receive trigger level 14 bytes

// LCR
constexpr uint8_t LCR_WORD_MASK = 0x03;  // 5 + n data bits
constexpr uint8_t LCR_STOP2 = 0x04;
constexpr uint8_t LCR_PARITY = 0x08;
constexpr uint8_t LCR_EVEN = 0x10;
constexpr uint8_t LCR_DLAB = 0x80;

// MCR
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;  // connects the interrupt output to the bus

// LSR
constexpr uint8_t LSR_DR = 0x01;  // data ready
constexpr uint8_t LSR_ERRORS = 0x1E;
constexpr uint8_t LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty

// MSR
constexpr uint8_t MSR_DCTS = 0x01;
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04;
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_DELTAS = 0x0F;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// The divisor latch divides this clock (1.8432 MHz / 16).
constexpr uint32_t UART_BASE_BPS = 115200;

// COM1-COM4 base ports and the IRQ each is wired to on a standard PC.
constexpr uint16_t UART_COM_BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int UART_COM_IRQ[4] = {4, 3, 4, 3};
