// The user's keys on their way to the BIOS queue.
//
// When poll() reports input on the terminal, the events curses has are read, decoded into BIOS
// codes (key_decoder.hpp) and kept in order in a bounded queue, which feeds the BIOS's 15-key
// queue whenever it has room. Nothing typed or pasted is lost: no more is read than the queue
// has room for, and while it is full the terminal is not read at all (nor polled for input), so
// the rest of a paste waits in the kernel's tty buffer and the terminal emulator, and is read as
// the program takes keys. Keys typed meanwhile come after it, in order. A burst that ends inside
// an escape sequence curses did not know (its last bytes still on their way) keeps that tail for
// the next burst, for at most an ESC delay of real time (a host timer: the machine's time may run
// behind), so that the sequence is skipped whole rather than typed in part; a read that stopped
// for want of room keeps it, and an ESC at its end, until the next read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/loop/host_timer.hpp"
#include "host/term/key_decoder.hpp"
#include "host/loop/poll_set.hpp"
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

class KeySource final : public FdWatch, public HostTimer {
 public:
  // The host's clock, read for how long an unfinished escape sequence has waited.
  using HostNow = std::function<TimePoint()>;

  KeySource(pc::Machine& machine, ExtendedKeys extended, std::function<void()> on_resize,
            HostNow host_now);
  ~KeySource() override;
  KeySource(const KeySource&) = delete;
  KeySource& operator=(const KeySource&) = delete;

  // At an instruction boundary, only while there is something to do (an event in the machine's
  // scheduler): input to read, or room in the BIOS queue for keys waiting.
  void pump(pc::Instant now);

  std::optional<TimePoint> timer_due() const override;
  bool on_timer() override;

  int watch_fd() const override;
  // POLLIN while there is room for keys; none while the queue is full (a hang-up still shows).
  short watch_events() const override;
  void on_ready(short revents) override;
  // The terminal hung up (its window closed without a SIGHUP reaching us): the machine is halted,
  // since no key can come any more and poll() would report the hang-up over and over.
  bool hung_up() const { return hung_up_; }

 private:
  void read_terminal();
  void give_up_on_held();
  void feed(pc::Instant again_at);
  void decode(std::span<const TermInput> inputs);
  // Inputs that may still be read: each gives at most one key, and the held ones count.
  std::size_t room() const;

  pc::Machine& machine_;
  ExtendedKeys extended_;
  std::function<void()> on_resize_;
  HostNow host_now_;
  KeyQueue queue_;
  bool readable_ = true;  // curses may hold input it read ahead
  std::vector<TermInput> burst_;
  std::vector<TermInput> held_;          // an unfinished key from the last burst
  std::optional<TimePoint> held_until_;  // none: held until the next read, which is due
  pc::Event work_;
  bool hung_up_ = false;
};

}  // namespace host
