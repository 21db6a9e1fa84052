// The user's keys on their way to the BIOS queue.
//
// When poll() reports input on the terminal, what it holds is read in one read() (the terminal is
// in raw mode: the read returns what has come, at once), decoded into BIOS codes
// (key_decoder.hpp) and kept in order in a bounded queue, which feeds the BIOS's 15-key queue
// whenever it has room. Nothing typed or pasted is lost: no more is read than the queue has room
// for, and while it is full the terminal is not read at all (nor polled for input), so the rest
// of a paste waits in the kernel's tty buffer and the terminal emulator, and is read as the
// program takes keys. Keys typed meanwhile come after it, in order. A read that ends inside a
// key's string (ESC, ESC [ 1 ; 5) or a character's bytes keeps that tail for the next read, for
// at most an ESC delay of real time (one host timer, in the one wait: the machine's time may run
// behind), after which it is taken as it stands: an ESC alone is ESC, and an unfinished sequence
// is skipped whole rather than typed in part. A read that stopped for want of room keeps it
// until the next read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/loop/poll_set.hpp"
#include "host/term/key_decoder.hpp"
#include "pc/host_hooks.hpp"
#include "pc/scheduler.hpp"

namespace pc {
class Machine;
}

namespace host {

class KeyQueue {
 public:
  // The most keys read ahead of the program; the key source reads no more than there is room for.
  static constexpr std::size_t capacity = 4096;
  void push(std::uint16_t code) { codes_.push_back(code); }
  // Moves keys into the BIOS queue while it has room.
  void feed(pc::Machine& machine);
  std::size_t size() const { return codes_.size(); }

 private:
  std::deque<std::uint16_t> codes_;
};

class KeySource final {
 public:
  // Watches the terminal in `polls`, and waits for an escape sequence's rest on its timers.
  KeySource(pc::Machine& machine, PollSet& polls, KeyDecoder decoder);
  ~KeySource();
  KeySource(const KeySource&) = delete;
  KeySource& operator=(const KeySource&) = delete;

  // At an instruction boundary, only while there is something to do (an event in the machine's
  // scheduler): input to read, or room in the BIOS queue for keys waiting.
  void pump(pc::Instant now);

  // The terminal hung up (its window closed without a SIGHUP reaching us): the machine is halted,
  // since no key can come any more and poll() would report the hang-up over and over.
  bool hung_up() const { return hung_up_; }

 private:
  void on_ready(short revents);
  bool on_timer();
  // POLLIN while there is room for keys; none while the queue is full (a hang-up still shows).
  void update_interest();
  void read_terminal();
  // Decodes the bytes read so far; `final` takes an unfinished tail as it stands.
  void take_pending(bool final);
  void hang_up();
  void feed(pc::Instant again_at);
  // Bytes that may still be read: each gives at most one key, and the held ones count.
  std::size_t room() const;

  pc::Machine& machine_;
  KeyDecoder decoder_;
  KeyQueue queue_;
  bool readable_ = false;  // poll() reported input not read yet
  std::string pending_;    // bytes read, not yet decoded: an unfinished key or character
  std::vector<std::uint16_t> codes_;
  const HostClock& host_clock_;
  HostTimer hold_;  // unarmed: held until the next read, which is due
  FdWatch watch_;
  pc::Event work_;
  bool hung_up_ = false;
};

}  // namespace host
