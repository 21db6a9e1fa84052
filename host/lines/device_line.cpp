#include "host/lines/device_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/lines/port_wiring.hpp"

namespace host {

DeviceLine::DeviceLine(int com, std::string path, std::unique_ptr<SerialDevice> device,
                       LiveClock& clock, Notices& notices)
    : com_(com),
      path_(std::move(path)),
      device_(std::move(device)),
      clock_(clock),
      notices_(notices),
      tried_open_(device_ != nullptr) {
  // The UART's modem control register is 0 at power-on: DTR and RTS down until it says otherwise.
  if (device_) report("modem lines", device_->set_modem_outputs(modem_));
}

DeviceLine::~DeviceLine() = default;

void DeviceLine::report(const std::string& what, std::error_code error) {
  if (!error) return;
  notices_.show(port_name(com_) + " (" + path_ + "): " + what + ": " + error.message());
}

void DeviceLine::open_default() {
  tried_open_ = true;
  OpenFailure failure;
  device_ = SerialDevice::open(path_, failure);
  if (device_) return;
  const std::string reason = describe_open_failure(port_name(com_), path_, failure);
  notices_.show(reason + "; not wired");
  notices_.after_exit("dorva: " + reason + ": the port was not wired. Name it with --com" +
                      std::to_string(com_) + " (or " + port_variable(com_) +
                      "): a serial device (e.g. /dev/ttyUSB0), rfc2217://HOST:PORT, "
                      "socket://HOST:PORT, loopback, sim or none.");
}

void DeviceLine::settings_changed(const pc::LineSettings& settings) {
  // The UART reports its power-on state when the line is attached; that is not programming.
  if (!reported_) {
    reported_ = settings;
    if (!device_) return;
  }
  settings_ = settings;
  if (!tried_open_ && settings != *reported_) {
    open_default();
    if (device_) report("modem lines", device_->set_modem_outputs(modem_));
  }
  if (!device_) return;
  if (auto error = device_->apply(settings))
    report(std::to_string(settings.bits_per_second()) + " bit/s", error);
}

void DeviceLine::modem_outputs_changed(pc::ModemOutputs outputs) {
  modem_ = outputs;
  if (device_) report("modem lines", device_->set_modem_outputs(outputs));
}

void DeviceLine::transmit(std::uint8_t byte, pc::Instant) {
  clock_.sending();      // what follows a byte sent (the program's pause) runs in real time
  if (!device_) {  // nothing behind the UART: the byte is lost, as on an open line
    notices_.remind(port_name(com_) + " (");
    return;
  }
  if (tx_.empty()) {
    const auto n = ::write(device_->fd(), &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      lose(errno);
      return;
    }
  }
  if (tx_.size() < transmit_capacity) tx_.push_back(byte);
}

void DeviceLine::flush() {
  while (device_ && !tx_.empty()) {
    const auto n = ::write(device_->fd(), &tx_.front(), 1);
    if (n == 1) {
      tx_.pop_front();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    lose(n < 0 ? errno : EIO);
  }
}

void DeviceLine::fill() {
  if (!device_) return;
  if (rx_begin_ == rx_end_) rx_begin_ = rx_end_ = 0;
  if (rx_end_ == rx_.size() && rx_begin_ > 0) {
    std::memmove(rx_.data(), rx_.data() + rx_begin_, rx_end_ - rx_begin_);
    rx_end_ -= rx_begin_;
    rx_begin_ = 0;
  }
  if (rx_end_ == rx_.size()) return;
  const auto n = ::read(device_->fd(), rx_.data() + rx_end_, rx_.size() - rx_end_);
  if (n > 0) {
    // The last byte read has just come in. On a line that carried them back to back, the oldest
    // byte still waiting came in one character time for each byte after it earlier.
    const auto waiting = static_cast<std::int64_t>(rx_end_ - rx_begin_) + n;
    pc::Instant from = clock_.now();
    if (const pc::LineSettings* line = settings_   ? &*settings_
                                       : reported_ ? &*reported_
                                                   : nullptr) {
      from = clock_.chunk_arrived(waiting, line->char_time());
    }
    const bool was_empty = rx_begin_ == rx_end_;
    if (was_empty) rx_arrived_ = from;
    rx_end_ += static_cast<std::size_t>(n);
    if (was_empty) offer_front();
    hold_after_read();
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  lose(n == 0 ? 0 : errno);  // end of file: the device went away
}

void DeviceLine::hold_after_read() {
  const TimePoint now = std::chrono::steady_clock::now();
  TimePoint::duration hold = now - last_read_ < burst_gap ? burst_hold : sparse_hold;
  if (const pc::LineSettings* line = settings_ ? &*settings_ : reported_ ? &*reported_ : nullptr)
    hold = std::min(hold, std::chrono::duration_cast<TimePoint::duration>(
                              line->char_time() * static_cast<std::int64_t>(rx_.size() / 4)));
  last_read_ = now;
  hold_until_ = now + hold;
}

std::optional<DeviceLine::TimePoint> DeviceLine::timer_earliest() const {
  if (!hold_until_) return std::nullopt;
  return std::min(*hold_until_, last_read_ + sparse_hold);
}

bool DeviceLine::on_timer() {
  hold_until_.reset();  // the next wait watches the device again
  return false;
}

bool DeviceLine::comes_back() const {
  // A pseudo-terminal's slave goes with its master, and the kernel hands its number to the next
  // pty opened: reopening the path would take over some other program's terminal.
  return path_.rfind("/dev/pts/", 0) != 0;
}

void DeviceLine::lose(int error_number) {
  dead_ = true;
  lost_ = device_->identity();
  device_.reset();
  tx_.clear();
  const std::string what = port_name(com_) + " (" + path_ + "): device lost (" +
                           (error_number != 0 ? std::strerror(error_number) : "hang-up") + ")";
  if (!comes_back()) {
    retry_at(pc::Instant::max());
    notices_.show(what + "; a pseudo-terminal does not come back");
    return;
  }
  retry_at(clock_.now() + retry_interval);
  notices_.show(what + ", waiting for it to come back");
}

void DeviceLine::retry_in(pc::Scheduler& scheduler) {
  retry_.emplace(scheduler, this,
                 [](void* line, pc::Instant now) { static_cast<DeviceLine*>(line)->pump(now); });
  retry_at(retry_at_);
}

void DeviceLine::retry_at(pc::Instant at) {
  retry_at_ = at;
  if (!retry_) return;
  if (at == pc::Instant::max()) {
    retry_->cancel();
  } else {
    retry_->arm(at);
  }
}

void DeviceLine::pump(pc::Instant now) {
  if (dead_ && now >= retry_at_) reopen(now);
}

std::optional<pc::Instant> DeviceLine::next_due() const {
  if (!dead_ || retry_at_ == pc::Instant::max()) return std::nullopt;
  return retry_at_;
}

void DeviceLine::reopen(pc::Instant now) {
  OpenFailure failure;
  auto device = SerialDevice::open(path_, failure, {.lost = &lost_});
  if (!device) {
    // Not there yet (or someone else has it now, or its pty number): quietly try again later.
    retry_at(now + retry_interval);
    return;
  }
  device_ = std::move(device);
  dead_ = false;
  retry_at(pc::Instant::max());
  // The device starts as the open left it: the UART's state goes to it again, as programmed.
  report("modem lines", device_->set_modem_outputs(modem_));
  if (device_ && settings_) {
    if (auto error = device_->apply(*settings_))
      report(std::to_string(settings_->bits_per_second()) + " bit/s", error);
  }
  notices_.show(port_name(com_) + " (" + path_ + "): device back");
}

std::optional<std::uint8_t> DeviceLine::take_received(pc::Instant now) {
  if (rx_begin_ == rx_end_) return std::nullopt;
  last_taken_ = now;
  const std::uint8_t byte = rx_[rx_begin_++];
  offer_front();
  return byte;
}

void DeviceLine::offer_front() {
  if (const std::optional<pc::Instant> due = next_receive_due()) {
    offer(*due);
  } else {
    offer_none();
  }
}

std::optional<pc::Instant> DeviceLine::next_receive_due() const {
  // Bytes already read are there to take; more will come through the idle wait. A byte is never
  // due before the previous one was taken: after the host held the process up for longer than
  // the clock may fall back, what the kernel kept arrives paced from then on, as a line that was
  // quiet for a moment, instead of all at once in a burst that would overrun the receive ring.
  if (rx_begin_ == rx_end_) return std::nullopt;
  return std::max(rx_arrived_, last_taken_);
}

int DeviceLine::watch_fd() const {
  if (!device_ || watch_events() == 0) return -1;
  return device_->fd();
}

short DeviceLine::watch_events() const {
  if (!device_) return 0;
  short events = 0;
  if (rx_end_ - rx_begin_ < rx_.size() && !hold_until_) events |= POLLIN;
  if (!tx_.empty()) events |= POLLOUT;
  return events;
}

void DeviceLine::on_ready(short revents) {
  if (revents & POLLNVAL) {
    lose(EBADF);
    return;
  }
  if (revents & (POLLHUP | POLLERR)) {
    // Take what is still there; a hang-up with nothing left to read means the device is gone.
    while (device_ && buffered() < rx_.size()) {
      const std::size_t before = buffered();
      fill();
      if (buffered() == before) break;
    }
    if (device_ && buffered() < rx_.size()) lose(revents & POLLERR ? EIO : 0);
    return;
  }
  if (revents & POLLIN) fill();
  if (device_ && (revents & POLLOUT)) flush();
}

}  // namespace host
