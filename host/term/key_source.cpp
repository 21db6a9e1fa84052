#include "host/term/key_source.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "pc/keyboard.hpp"
#include "pc/machine.hpp"

namespace host {

void KeyQueue::feed(pc::Machine& machine) {
  while (!codes_.empty() && !machine.keyboard().full()) {
    machine.type_key(codes_.front());
    codes_.pop_front();
  }
}

KeySource::KeySource(pc::Machine& machine, PollSet& polls, KeyDecoder decoder)
    : machine_(machine),
      decoder_(std::move(decoder)),
      host_clock_(polls.clock()),
      hold_(polls.timers(), this,
            [](void* keys) { return static_cast<KeySource*>(keys)->on_timer(); }),
      watch_(polls, this,
             [](void* keys, short revents) { static_cast<KeySource*>(keys)->on_ready(revents); }),
      work_(machine.scheduler(), this,
            [](void* keys, pc::Instant now) { static_cast<KeySource*>(keys)->pump(now); }) {
  machine_.keyboard().on_room(&work_);  // keys waiting go on when the program takes one
  update_interest();
}

KeySource::~KeySource() {
  machine_.keyboard().on_room(nullptr);
}

std::size_t KeySource::room() const {
  const std::size_t used = queue_.size() + pending_.size();
  return used < KeyQueue::capacity ? KeyQueue::capacity - used : 0;
}

void KeySource::update_interest() {
  if (hung_up_) {
    watch_.stop();
    return;
  }
  // Watched for nothing while the queue is full: a hang-up still shows.
  watch_.set(STDIN_FILENO, room() > 0 ? POLLIN : 0);
}

void KeySource::on_ready(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    hang_up();
    return;
  }
  readable_ = (revents & POLLIN) != 0 || readable_;
  if (readable_) work_.arm(pc::Instant::min());
}

void KeySource::hang_up() {
  hung_up_ = true;
  readable_ = false;
  update_interest();
  machine_.halt();
}

namespace {

// The ESC delay: how long an unfinished key or escape sequence waits for the rest. A terminal
// sends a key's bytes together; an ESC alone is ESC after this long.
constexpr auto hold_time = std::chrono::milliseconds(25);
// Longer than any key's sequence: a tail this long is no key and goes to the decoder as it is.
constexpr std::size_t max_held = 32;

}  // namespace

void KeySource::pump(pc::Instant now) {
  queue_.feed(machine_);
  if (readable_) read_terminal();
  if (hold_.armed() && host_clock_.now() >= hold_.due()) take_pending(true);
  // Input still waiting is read at the next boundary (armed for this one's instant, which has
  // passed by then: a wait in between ends at once).
  feed(now);
  update_interest();
}

void KeySource::feed(pc::Instant again_at) {
  queue_.feed(machine_);
  // Keys left over wait for room in the BIOS queue, which arms the event again; so does input
  // left unread for want of room in this queue.
  if (readable_ && room() > 0) work_.arm(again_at);
}

bool KeySource::on_timer() {
  take_pending(true);  // the rest never came: what there is, as it stands
  feed(pc::Instant::min());
  update_interest();
  return true;
}

void KeySource::read_terminal() {
  // Bounded per pump so that a flood of input cannot starve the machine, and by the room left
  // so that no key is read that could not be kept.
  static constexpr std::size_t max_burst = 1024;
  const std::size_t limit = std::min(max_burst, room());
  if (limit == 0) return;  // still readable: the terminal holds the rest until there is room
  readable_ = false;
  std::array<char, max_burst> bytes;
  // Read only after poll() reported input, so this returns at once with what has come.
  const ssize_t n = ::read(STDIN_FILENO, bytes.data(), limit);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;  // the next poll tells again
  if (n <= 0) {
    hang_up();  // end of file or an error: the terminal is gone
    return;
  }
  pending_.append(bytes.data(), static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) == limit) {
    int waiting = 0;  // more may have come than was read
    readable_ = ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
  }
  take_pending(false);
}

void KeySource::take_pending(bool final) {
  codes_.clear();
  std::size_t taken = decoder_.decode(pending_, final, codes_);
  // A tail this long is no key: taken as it stands.
  if (pending_.size() - taken > max_held)
    taken += decoder_.decode(std::string_view(pending_).substr(taken), true, codes_);
  pending_.erase(0, taken);
  hold_.cancel();
  // Cut short by the read itself, the rest is already there for the next read.
  if (!pending_.empty() && !readable_) hold_.arm(host_clock_.now() + hold_time);
  for (std::uint16_t code : codes_) queue_.push(code);
}

}  // namespace host
