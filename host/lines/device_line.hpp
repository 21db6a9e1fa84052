// A UART's line on a host serial device.
//
// Reception: when poll() says the device has data, one read() takes what is there into a bounded
// buffer and offers the oldest byte to the UART (SerialLine::offer), which takes the buffer from
// there one byte at a time as its receiver frees up. After a read the device is left unwatched
// for a while (`sparse_hold`, or `burst_hold` once reads follow one another), a host timer: what
// the far end sends meanwhile waits in the kernel and comes in with the next read, so a burst
// wakes the program about as often as it gets a frame, not once for every write of the sender,
// while the UART goes on taking what is in hand at the line's pace. Each read sets
// the clock back to when the oldest byte waiting came in on the wire (see LiveClock), so the UART
// takes a chunk at the line's pace without the machine sleeping between its bytes. While the
// buffer is full the device is not read (nor polled), so the kernel holds the rest: a pty writer
// is held back, a real line overruns in the kernel as it would on the PC. Transmission: each byte
// is written as the UART shifts it out, in real time (the clock is brought up to it); when the
// device cannot take it at once it waits, bounded, for POLLOUT.
//
// A device named by the user is opened before the line is made; the default device is opened
// only when the UART is first programmed, so an unused port never claims it. A device that fails
// in use (read error, hang-up, end of file) is closed and the line goes quiet: the UART keeps
// running on it, sending into nothing and receiving nothing. While it is lost the line tries the
// same path again every `retry_interval` (an event of its own in the machine's scheduler, so the
// idle wait stays asleep in between), unless it is a pseudo-terminal, whose number the kernel gives
// to the next one opened; once it opens, the UART's current rate, frame, break and modem lines are
// applied again, and the UART notices nothing but a pause in what arrived.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/loop/host_timer.hpp"
#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/lines/serial_device.hpp"
#include "pc/scheduler.hpp"
#include "pc/serial_line.hpp"

namespace host {

class DeviceLine final : public pc::SerialLine, public FdWatch, public HostTimer {
 public:
  static constexpr std::size_t receive_capacity = 4096;
  static constexpr std::size_t transmit_capacity = 4096;
  static constexpr pc::Duration retry_interval = std::chrono::milliseconds(250);
  // How long the device is left unwatched after a read: one sparse frame interval, and within a
  // burst (reads less than `burst_gap` apart) a little longer than a burst's frame interval, never
  // longer than the line takes for a quarter of the read buffer (the kernel holds the rest
  // meanwhile). A burst's hold may end at any wake after `sparse_hold`, and the next frame's
  // wake comes first: the read comes with it, and a burst wakes the program once per frame.
  static constexpr std::chrono::milliseconds sparse_hold{16};
  static constexpr std::chrono::milliseconds burst_hold{60};
  static constexpr std::chrono::milliseconds burst_gap{100};

  // `device` already open (a named path), or nullptr to open `path` when first programmed.
  DeviceLine(int com, std::string path, std::unique_ptr<SerialDevice> device, LiveClock& clock,
             Notices& notices);
  ~DeviceLine() override;

  // SerialLine
  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  void modem_outputs_changed(pc::ModemOutputs outputs) override;
  std::optional<std::uint8_t> take_received(pc::Instant now) override;
  // When the next byte in hand is there to take; nothing while none is.
  std::optional<pc::Instant> next_receive_due() const;

  // FdWatch
  int watch_fd() const override;
  short watch_events() const override;
  void on_ready(short revents) override;

  // HostTimer: the end of the hold after a read, and from when it may end early.
  std::optional<TimePoint> timer_due() const override { return hold_until_; }
  std::optional<TimePoint> timer_earliest() const override;
  bool on_timer() override;

  // While the device is lost: the next attempt to open it again, and the attempt. With a
  // scheduler (the live machine's), the attempts are an event there.
  void retry_in(pc::Scheduler& scheduler);
  std::optional<pc::Instant> next_due() const;
  void pump(pc::Instant now);

  bool open() const { return device_ != nullptr; }
  bool dead() const { return dead_; }  // lost, and not (yet) back
  std::size_t buffered() const { return rx_end_ - rx_begin_; }
  int device_fd() const { return device_ ? device_->fd() : -1; }

 private:
  void fill();
  void flush();
  void lose(int error_number);
  bool comes_back() const;
  void open_default();
  void reopen(pc::Instant now);
  void take(std::unique_ptr<SerialDevice> device);
  void report(const std::string& what, std::error_code error);
  void retry_at(pc::Instant at);
  void offer_front();
  void hold_after_read();

  int com_;
  std::string path_;
  std::unique_ptr<SerialDevice> device_;
  LiveClock& clock_;
  Notices& notices_;
  bool tried_open_ = false;
  bool dead_ = false;
  pc::Instant retry_at_ = pc::Instant::max();  // while lost
  DeviceIdentity lost_;                        // what was lost: only that comes back
  std::optional<pc::Event> retry_;
  std::optional<pc::LineSettings> reported_;  // what the UART reported when attached
  std::optional<pc::LineSettings> settings_;
  pc::ModemOutputs modem_{};

  std::array<std::uint8_t, receive_capacity> rx_{};
  std::size_t rx_begin_ = 0, rx_end_ = 0;
  pc::Instant rx_arrived_{};
  pc::Instant last_taken_{};             // when the UART last took a byte
  std::optional<TimePoint> hold_until_;  // the device is not watched for input until then
  TimePoint last_read_{};
  std::deque<std::uint8_t> tx_;
};

}  // namespace host
