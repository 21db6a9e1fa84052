// The DOS C run-time's machine calls, as the system's code sees them: byte port I/O, the
// interrupt vector table, the interrupt flag, timed pauses and software interrupts.
// Every call is an instruction boundary of the PC stand-in (see pc/machine.hpp).
#pragma once

// A hardware-interrupt handler: entered with interrupts disabled, all registers of the
// interrupted code preserved; returning is the interrupt return.
using interrupt_handler = void (*)();

unsigned char inportb(int port);
void outportb(int port, unsigned char value);

interrupt_handler getvect(int vector);
void setvect(int vector, interrupt_handler handler);

// The CPU's interrupt flag (CLI / STI).
void disable();
void enable();

// Pause for `ms` milliseconds; interrupts go on being taken.
void delay(unsigned ms);

// Raise a software interrupt. 0x28 is the DOS idle interrupt: by default it lets the machine
// sit idle until its next event.
void geninterrupt(int vector);
