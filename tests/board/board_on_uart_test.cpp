// The simulated board behind COM2 of a virtual PC, driven through the UART's registers as the
// system drives it: program the rate, send a command, take the answer by interrupt or by polling.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/simulated_board.hpp"
#include "pc/runtime/dos.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int com2 = 0x2F8;
constexpr int com2_vector = 0x0B;  // IRQ 3

struct Arrival {
  std::uint8_t byte;
  pc::Instant at;
};

// The program's state: a test runs one program at a time.
std::uint16_t divisor = 6;
std::string to_send;
std::vector<Arrival> arrivals;
pc::Instant sent_at{};
bool overrun = false;

void program_line() {
  outportb(com2 + 3, 0x80);
  outportb(com2 + 0, static_cast<unsigned char>(divisor & 0xFF));
  outportb(com2 + 1, static_cast<unsigned char>(divisor >> 8));
  outportb(com2 + 3, 0x03);  // 8N1
}

void send_all() {
  for (const char c : to_send) {
    while ((inportb(com2 + 5) & 0x20) == 0) {
    }
    outportb(com2, static_cast<unsigned char>(c));
    sent_at = pc::active_machine().clock().now();
  }
}

void receive_handler() {
  outportb(0x20, 0x20);
  arrivals.push_back({inportb(com2), pc::active_machine().clock().now()});
}

// Interrupt-driven, as the system's driver works.
void talk_by_interrupt() {
  program_line();
  const interrupt_handler saved = getvect(com2_vector);
  setvect(com2_vector, receive_handler);
  outportb(com2 + 4, 0x0B);
  outportb(0x21, static_cast<unsigned char>(inportb(0x21) & ~0x08));
  outportb(com2 + 1, 0x01);
  send_all();
  delay(200);
  outportb(com2 + 1, 0x00);
  setvect(com2_vector, saved);
}

// Nobody reads for a long while, then the program polls: the line must have held every byte.
void talk_then_poll_late() {
  program_line();
  send_all();
  delay(100);
  for (int quiet_ms = 0; quiet_ms < 20;) {
    const unsigned lsr = inportb(com2 + 5);
    if ((lsr & 0x02) != 0) overrun = true;
    if ((lsr & 0x01) != 0) {
      arrivals.push_back({inportb(com2), pc::active_machine().clock().now()});
      quiet_ms = 0;
    } else {
      delay(1);
      ++quiet_ms;
    }
  }
}

std::string bytes_of(const std::vector<Arrival>& a) {
  std::string s;
  for (const auto& x : a) s.push_back(static_cast<char>(x.byte));
  return s;
}

class BoardOnUart : public ::testing::Test {
 protected:
  void SetUp() override {
    arrivals.clear();
    overrun = false;
    divisor = 6;
    pc_.machine().attach_line(2, &board_);
  }
  void TearDown() override { pc_.machine().attach_line(2, nullptr); }
  void run(void (*program)()) {
    pc_.start(program);
    ASSERT_EQ(pc_.run_until_idle(), pc::VirtualPc::Stop::returned);
  }
  board::SimulatedBoard board_;
  pc::VirtualPc pc_;
};

TEST_F(BoardOnUart, AnswersByInterruptOneCharacterTimeApart) {
  to_send = "N";
  run(talk_by_interrupt);
  ASSERT_EQ(bytes_of(arrivals), "ATT 0 dB, CW 500Hz, NOISE OFF\r\n");
  const pc::Duration ct = board::SimulatedBoard::board_settings().char_time();
  EXPECT_EQ(arrivals[0].at - sent_at, ct);
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_EQ(arrivals[i].at - arrivals[i - 1].at, ct) << "byte " << i;
}

TEST_F(BoardOnUart, AtAnotherRateTheBoardNeitherActsNorAnswers) {
  divisor = 12;  // 9600 bit/s
  to_send = "NT";
  run(talk_by_interrupt);
  EXPECT_EQ(bytes_of(arrivals), "");
  EXPECT_EQ(board_.filter().state(), board::BoardState{});
  EXPECT_EQ(board_.uart_settings().bits_per_second(), 9600u);
}

TEST_F(BoardOnUart, HoldsTheAnswerUntilTheUartTakesItWithoutOverrun) {
  to_send = "S+";
  run(talk_then_poll_late);
  EXPECT_FALSE(overrun);
  EXPECT_EQ(bytes_of(arrivals),
            "ATT 0 dB, SSB 2kHz, NOISE OFF\r\n"
            "ATT 3 dB, SSB 2kHz, NOISE OFF\r\n");
}

}  // namespace
