// Set-up order (initserialport): line control with divlatch set, divisor low then high byte,
// line control with divlatch clear, vector saved (once) and installed, DTR/RTS/OUT2 on, the
// port's bit cleared in the 8259A mask, received-data interrupt enabled, end of interrupt, and a
// read of the data, interrupt identification, line status and modem status registers to clear
// anything pending.
//
// Interrupts are held off while divlatch is set: +0 then addresses the divisor latch, and a
// receive interrupt taken there would store a divisor byte as data. A byte that arrives meanwhile
// is taken once interrupts are enabled again, from the receive register.
#include "serial/serial_driver.hpp"

#include "core/settings.hpp"
#include "serial/line_control.hpp"
#include "serial/port_addresses.hpp"
#include "serial/receive_ring.hpp"

namespace dorva {

interrupt_handler oldserialint = nullptr;
std::int16_t oldserialint_port = 0;
interrupt_handler otherserialint = nullptr;

namespace {

// The vector this port had before the system first armed it (null when it never was).
interrupt_handler original_vector(std::int16_t port) {
  return port == oldserialint_port ? oldserialint : otherserialint;
}

void save_original_vector(std::int16_t port) {
  if (oldserialint == nullptr) {
    oldserialint = getvect(port_vector(port));
    oldserialint_port = port;
  } else if (port != oldserialint_port && otherserialint == nullptr) {
    otherserialint = getvect(port_vector(port));
  }
}

// The port other than `port`.
std::int16_t other_port(std::int16_t port) {
  return port == 1 ? std::int16_t{2} : std::int16_t{1};
}

}  // namespace

void initserialport() {
  const int base = port_base(SERIALPORT);

  disable();
  LineControlBits bits = serial_initial_bits();
  bits.parity = PARITY == 2 ? 3 : PARITY;
  bits.stopbits = STOPBITS - 1;
  bits.wordlen = WORDLEN - 5;
  bits.brk = 0;
  bits.divlatch = 1;
  outportb(base + uart_line_control, serial_initial_char());

  const std::uint32_t divisor = 115200u / BAUD;
  outportb(base + uart_data, static_cast<unsigned char>(divisor & 0xFFu));
  outportb(base + uart_interrupt_enable, static_cast<unsigned char>((divisor >> 8) & 0xFFu));

  bits.divlatch = 0;
  outportb(base + uart_line_control, serial_initial_char());
  enable();

  save_original_vector(SERIALPORT);
  setvect(port_vector(SERIALPORT), newserialint);

  const unsigned char modem_control = inportb(base + uart_modem_control);
  outportb(base + uart_modem_control, static_cast<unsigned char>(modem_control | mcr_dtr_rts_out2));

  const unsigned char mask = inportb(pic_mask);
  outportb(pic_mask, static_cast<unsigned char>(mask & ~(1u << port_mask_bit(SERIALPORT))));

  outportb(base + uart_interrupt_enable, ier_received_data);
  outportb(pic_command, pic_end_of_interrupt);

  inportb(base + uart_data);
  inportb(base + uart_interrupt_id);
  inportb(base + uart_line_status);
  inportb(base + uart_modem_status);
}

std::int16_t writeserial(std::int16_t c) {
  while ((inportb(port_base(SERIALPORT) + uart_line_status) & lsr_thre) == 0) {
  }
  outportb(port_base(SERIALPORT) + uart_data, static_cast<unsigned char>(c & 0xFF));
  delay(2);
  return 1;
}

void restore_serialint() {
  if (oldserialint != nullptr) setvect(port_vector(oldserialint_port), oldserialint);
  if (otherserialint != nullptr) {
    setvect(port_vector(other_port(oldserialint_port)), otherserialint);
  }
}

void disarm_serialport() {
  const int base = port_base(SERIALPORT);
  disable();
  outportb(base + uart_interrupt_enable, 0);
  const unsigned char mask = inportb(pic_mask);
  outportb(pic_mask, static_cast<unsigned char>(mask | (1u << port_mask_bit(SERIALPORT))));
  if (const interrupt_handler original = original_vector(SERIALPORT)) {
    setvect(port_vector(SERIALPORT), original);
  }
  enable();
}

}  // namespace dorva
