/*
 * Lets many inputs run in one process: a target resets the globals before starting the program,
 * then compares screen row 1 with a row built from the settings in force.
 */
#include "fuzz/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/commands.hpp"
#include "console/display.hpp"
#include "core/main_loop.hpp"
#include "core/settings.hpp"
#include "serial/line_control.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"

namespace dorva::fuzz {

void invariant_broken(const char* what, const std::string& detail, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, what, detail.c_str());
  // abort need not flush stdio, so the message goes out first.
  std::fflush(stderr);
  std::abort();
}

void reset_system_state() {
  // These seven repeat the initialisers in core/settings.cpp and must change with them.
  SERIALPORT = 2;
  BAUD = 19200;
  PARITY = 0;
  STOPBITS = 1;
  WORDLEN = 8;
  FORMAT = 1;
  PRN_CTRL = 1;
  k = 0;
  rxbyte = 0;
  input = 0;
  initserial = 0;
  std::memset(com_buffer, 0, sizeof com_buffer);
  // Equal indices mean an empty ring, so no input inherits unread bytes.
  buffer_in = 0;
  buffer_out = 0;
  rx_dropped = 0;
  oldserialint = nullptr;
  oldserialint_port = 0;
  otherserialint = nullptr;
}

std::string expected_status_row() {
  char row[96];
  // Both format labels are seven characters wide, keeping the columns after them fixed.
  std::snprintf(row, sizeof row,
                "DORVA 1.00     [Port: %d]    [Baud: %lu]   [%s]  F1-Help         TOLVER",
                static_cast<int>(SERIALPORT), static_cast<unsigned long>(BAUD),
                FORMAT == 1 ? " CHAR  " : "DEC/HEX");
  return row;
}

}  // namespace dorva::fuzz
