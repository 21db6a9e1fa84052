#include "host/key_source.hpp"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include "pc/keyboard.hpp"
#include "pc/machine.hpp"

namespace host {

bool KeyQueue::push(std::uint16_t code) {
  if (codes_.size() == capacity) return false;
  codes_.push_back(code);
  return true;
}

void KeyQueue::feed(pc::Machine& machine) {
  while (!codes_.empty() && !machine.keyboard().full()) {
    machine.type_key(codes_.front());
    codes_.pop_front();
  }
}

KeySource::KeySource(pc::Machine& machine, ExtendedKeys extended, std::function<void()> on_resize,
                     std::function<void()> on_dropped)
    : machine_(machine),
      extended_(std::move(extended)),
      on_resize_(std::move(on_resize)),
      on_dropped_(std::move(on_dropped)) {}

int KeySource::watch_fd() const {
  return STDIN_FILENO;
}

short KeySource::watch_events() const {
  return POLLIN;
}

void KeySource::pump(pc::Instant) {
  if (readable_) read_terminal();
  queue_.feed(machine_);
}

void KeySource::read_terminal() {
  // Bounded per pump so that a flood of input cannot starve the machine.
  static constexpr std::size_t max_burst = 1024;
  burst_.clear();
  readable_ = false;
  for (;;) {
    wint_t value = 0;
    const int kind = get_wch(&value);
    if (kind == ERR) break;
    const TermInput input = kind == KEY_CODE_YES
                                ? TermInput::key(static_cast<int>(value))
                                : TermInput::character(static_cast<char32_t>(value));
    if (is_resize(input)) {
      on_resize_();
      continue;
    }
    burst_.push_back(input);
    if (burst_.size() == max_burst) {
      readable_ = true;
      break;
    }
  }
  if (burst_.empty()) return;
  for (std::uint16_t code : decode_keys(burst_, extended_))
    if (!queue_.push(code)) on_dropped_();
}

}  // namespace host
