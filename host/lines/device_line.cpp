#include "host/lines/device_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ports/port_wiring.hpp"

namespace host {

DeviceLine::DeviceLine(int com, std::string path, std::unique_ptr<SerialDevice> device,
                       const LineContext& context)
    : BufferedLine(context, transmit_capacity),
      com_(com),
      path_(std::move(path)),
      device_(std::move(device)),
      clock_(context.clock),
      notices_(context.notices),
      tried_open_(device_ != nullptr),
      watch_(context.polls, this,
             [](void* line, short revents) { static_cast<DeviceLine*>(line)->on_ready(revents); }),
      retry_(
          context.scheduler, this,
          [](void* line, pc::Instant now) { static_cast<DeviceLine*>(line)->reopen(now); },
          retry_interval, retry_interval) {
  // The UART's modem control register is 0 at power-on: DTR and RTS down until it says otherwise.
  if (device_) report("modem lines", device_->set_modem_outputs(modem_));
  update_interest();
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
  notices_.show(reason + "; port not connected");
  notices_.after_exit("dorva: " + reason + ": the port was not connected. Name it with --com" +
                      std::to_string(com_) + " (or " + port_variable(com_) +
                      "): a serial device (e.g. /dev/ttyUSB0), rfc2217://HOST:PORT, "
                      "socket://HOST:PORT, loopback, sim or none.");
}

void DeviceLine::settings_changed(const pc::LineSettings& settings) {
  if (note_settings(settings) && !device_) return;  // power-on: nothing to open for it
  if (!tried_open_ && settings != *power_on_) {
    open_default();
    if (device_) report("modem lines", device_->set_modem_outputs(modem_));
    update_interest();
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
  clock_.sending();  // what follows a byte sent (the program's pause) runs in real time
  if (!device_) {    // nothing behind the UART: the byte is lost, as on an open line
    notices_.remind(port_name(com_) + " (");
    return;
  }
  const bool was_empty = tx_.empty();
  tx_.push(byte);
  // A byte behind others waits for POLLOUT; the first goes out now.
  if (was_empty) flush();
  update_interest();
}

void DeviceLine::flush() {
  if (!device_) return;
  const int fd = device_->fd();
  const long n = write_pending(
      [fd](const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); });
  if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  lose(errno);
}

void DeviceLine::update_interest() {
  short events = 0;
  if (device_ && rx_.reading()) events |= POLLIN;
  if (device_ && !tx_.empty()) events |= POLLOUT;
  // Wanting nothing, the device is not polled at all: a hang-up would wake every wait.
  if (events == 0)
    watch_.stop();
  else
    watch_.set(device_->fd(), events);
}

bool DeviceLine::resume_reading(bool hold_over) {
  // At the hold's end, through a burst, the sender's next bytes are waiting: read now, without a
  // poll to be told so first; a read that finds nothing turns to watching the fd.
  const std::size_t before = buffered();
  if (hold_over && device_ && rx_.reading()) fill(false);
  update_interest();
  return buffered() > before;
}

void DeviceLine::fill(bool polled) {
  if (!device_) return;
  const int fd = device_->fd();
  const std::optional<long> n = receive(
      [fd](std::span<std::uint8_t> room) {
        const auto got = ::read(fd, room.data(), room.size());
        return ReadResult{got, got > 0 ? static_cast<std::size_t>(got) : 0};
      },
      char_time());
  if (!n || *n > 0) return;
  // A tty in raw mode (VMIN 0) reads nothing, not EAGAIN, when nothing has come: only after
  // poll() reported input does an empty read mean the end.
  if (*n == 0 && !polled) return;
  if (*n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  lose(*n == 0 ? 0 : errno);  // end of file: the device went away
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
  update_interest();
  drop_pending();  // owed to a device that is gone
  const std::string what = port_name(com_) + " (" + path_ + "): device lost (" +
                           (error_number != 0 ? std::strerror(error_number) : "hang-up") + ")";
  if (!comes_back()) {
    retry_.cancel();
    notices_.show(what + "; a pseudo-terminal does not come back");
    return;
  }
  retry_.failed(clock_.now());
  notices_.show(what + ", waiting for it to come back");
}

void DeviceLine::reopen(pc::Instant now) {
  OpenFailure failure;
  auto device = SerialDevice::open(path_, failure, {.lost = &lost_});
  if (!device) {
    // Not there yet (or someone else has it now, or its pty number): quietly try again later.
    retry_.failed(now);
    return;
  }
  device_ = std::move(device);
  dead_ = false;
  retry_.connected(now);
  update_interest();
  // The device starts as the open left it: the UART's state goes to it again, as programmed.
  report("modem lines", device_->set_modem_outputs(modem_));
  if (device_ && settings_) {
    if (auto error = device_->apply(*settings_))
      report(std::to_string(settings_->bits_per_second()) + " bit/s", error);
  }
  notices_.show(port_name(com_) + " (" + path_ + "): device back");
}

void DeviceLine::on_ready(short revents) {
  if (revents & POLLNVAL) {
    lose(EBADF);
    return;
  }
  if (revents & (POLLHUP | POLLERR)) {
    // Take what is still there; a hang-up with nothing left to read means the device is gone.
    while (device_ && buffered() < receive_capacity) {
      const std::size_t before = buffered();
      fill(true);
      if (buffered() == before) break;
    }
    if (device_ && buffered() < receive_capacity) lose(revents & POLLERR ? EIO : 0);
    update_interest();
    return;
  }
  if (revents & POLLIN) fill(true);
  if (device_ && (revents & POLLOUT)) flush();
  update_interest();
}

}  // namespace host
