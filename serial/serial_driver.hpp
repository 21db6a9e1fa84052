// The serial port driver: programs the UART of the port that SERIALPORT names from the terminal
// settings, arms its receive interrupt, sends bytes by polling the transmitter, and puts back
// every interrupt vector it replaced.
//
// Vectors. The first set-up saves the vector it finds into `oldserialint`; a set-up of the other
// port saves that port's original vector once into `otherserialint`. Leaving a port (F3) disarms
// it and puts its original vector back, and the sign-off puts back every saved vector, so no
// vector leads into the system once it has ended.
#pragma once

#include <cstdint>

#include "pc/runtime/dos.hpp"

namespace dorva {

extern interrupt_handler oldserialint;    // found by the first set-up, at oldserialint_port
extern std::int16_t oldserialint_port;    // 0 until oldserialint is saved
extern interrupt_handler otherserialint;  // the other port's original vector, once saved

// Applies SERIALPORT, BAUD, PARITY, STOPBITS and WORDLEN to the port and arms reception.
void initserialport();

// Waits for the transmitter, hands it the low byte of c, pauses 2 ms; returns 1.
std::int16_t writeserial(std::int16_t c);

// Puts back every vector the set-ups replaced.
void restore_serialint();

// Disarms the port that SERIALPORT names, before a port change: interrupt enable 0, its mask bit
// set again, its original vector back; interrupts are held off meanwhile.
void disarm_serialport();

}  // namespace dorva
