// Where serial port n (1 or 2) lives on the PC: its UART's I/O base, its interrupt vector and
// its bit in the 8259A's mask register, recomputed from the port number at every use. Also the
// UART register offsets and the interrupt controller's ports that the driver touches.
#pragma once

#include <cstdint>

namespace dorva {

constexpr int port_base(std::int16_t n) {
  return 0x3F8 - 0x100 * (n - 1);
}  // 0x3F8, 0x2F8
constexpr int port_vector(std::int16_t n) {
  return 0x0C - (n - 1);
}  // IRQ 4, IRQ 3
constexpr int port_mask_bit(std::int16_t n) {
  return 4 - (n - 1);
}

// 8250 registers by offset from the base.
constexpr int uart_data = 0;              // RBR / THR; divisor low byte while divlatch is set
constexpr int uart_interrupt_enable = 1;  // IER; divisor high byte while divlatch is set
constexpr int uart_interrupt_id = 2;      // IIR, only read (to clear it)
constexpr int uart_line_control = 3;      // LCR
constexpr int uart_modem_control = 4;     // MCR
constexpr int uart_line_status = 5;       // LSR
constexpr int uart_modem_status = 6;      // MSR, only read (to clear it)

constexpr std::uint8_t lsr_thre = 0x20;          // transmitter holding register empty
constexpr std::uint8_t mcr_dtr_rts_out2 = 0x0B;  // OUT2 gates the UART's IRQ onto the bus
constexpr std::uint8_t ier_received_data = 0x01;

// 8259A.
constexpr int pic_command = 0x20;
constexpr int pic_mask = 0x21;
constexpr std::uint8_t pic_end_of_interrupt = 0x20;

static_assert(port_base(1) == 0x3F8 && port_vector(1) == 0x0C && port_mask_bit(1) == 4);
static_assert(port_base(2) == 0x2F8 && port_vector(2) == 0x0B && port_mask_bit(2) == 3);

}  // namespace dorva
