#include "host/key_source.hpp"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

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
      on_dropped_(std::move(on_dropped)),
      work_(machine.scheduler(), this,
            [](void* keys, pc::Instant now) { static_cast<KeySource*>(keys)->pump(now); }) {
  machine_.keyboard().on_room(&work_);  // keys waiting go on when the program takes one
  work_.arm(pc::Instant::min());        // curses may hold input already
}

KeySource::~KeySource() {
  machine_.keyboard().on_room(nullptr);
}

int KeySource::watch_fd() const {
  return hung_up_ ? -1 : STDIN_FILENO;
}

void KeySource::on_ready(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    hung_up_ = true;
    machine_.halt();
    return;
  }
  readable_ = (revents & POLLIN) != 0 || readable_;
  if (readable_) work_.arm(pc::Instant::min());
}

short KeySource::watch_events() const {
  return POLLIN;
}

namespace {

// How long an unfinished escape sequence waits for the rest: curses' own ESC delay.
constexpr auto hold_time = std::chrono::milliseconds(25);

}  // namespace

void KeySource::pump(pc::Instant) {
  if (readable_) read_terminal();
  if (!held_.empty() && std::chrono::steady_clock::now() >= held_until_) give_up_on_held();
  feed();
}

void KeySource::feed() {
  queue_.feed(machine_);
  // Keys left over wait for room in the BIOS queue, which arms the event again.
  if (readable_) work_.arm(pc::Instant::min());
}

void KeySource::give_up_on_held() {
  // The rest never came: what there is goes to the decoder as it stands.
  decode(held_);
  held_.clear();
}

std::optional<HostTimer::TimePoint> KeySource::timer_due() const {
  if (held_.empty()) return std::nullopt;
  return held_until_;
}

bool KeySource::on_timer() {
  if (held_.empty()) return false;
  give_up_on_held();
  feed();
  return true;
}

void KeySource::read_terminal() {
  // Bounded per pump so that a flood of input cannot starve the machine.
  static constexpr std::size_t max_burst = 1024;
  burst_.clear();
  const std::size_t held = held_.size();
  burst_.swap(held_);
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
  if (burst_.size() == held) {  // nothing new: keep waiting for the rest
    burst_.swap(held_);
    return;
  }
  const std::size_t tail = unfinished_sequence_start(burst_);
  if (tail < burst_.size() && !readable_) {
    held_.assign(burst_.begin() + static_cast<std::ptrdiff_t>(tail), burst_.end());
    held_until_ = std::chrono::steady_clock::now() + hold_time;
    burst_.resize(tail);
  }
  decode(burst_);
}

void KeySource::decode(std::span<const TermInput> inputs) {
  if (inputs.empty()) return;
  for (std::uint16_t code : decode_keys(inputs, extended_))
    if (!queue_.push(code)) on_dropped_();
}

}  // namespace host
