#include "host/dorva_board/serve_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/dorva_board/file_player.hpp"
#include "host/dorva_board/pty_board_server.hpp"
#include "host/dorva_board/pty_clients.hpp"
#include "host/dorva_board/pty_line_settings.hpp"
#include "host/dorva_board/pty_link.hpp"
#include "host/dorva_board/pty_pair.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/poll_set.hpp"
#include "host/loop/signals.hpp"

namespace host {

namespace {

constexpr std::uint32_t board_rate = 19200;

// The serial device, open and set to the board's settings; closed when it goes.
class Device {
 public:
  explicit Device(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = std::strerror(errno);
    } else if (!::isatty(fd_)) {
      why_ = "not a terminal device";
    } else if (const auto err = set_raw_8n1(fd_, board_rate)) {
      why_ = err.message();
    }
  }
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int fd() const { return fd_; }
  const std::string& why() const { return why_; }  // empty when it serves

 private:
  std::string path_;
  std::string why_;
  int fd_ = -1;
};

}  // namespace

int serve(const ServeJob& job, SharedBoardState& shared) {
  std::unique_ptr<PacedFile> file;
  if (job.file && !(file = PacedFile::open(*job.file))) return 1;

  const SteadyHostClock clock;  // the one source of real time
  PollSet polls(clock);
  SignalGuard signals(polls);
  const BoardStateListener listener = [&shared](const board::BoardState& s) { shared.publish(s); };

  std::unique_ptr<Device> device;
  std::unique_ptr<PtyMaster> pty;
  std::unique_ptr<PtyClients> clients;  // before the server: a wake's opens and closes first
  std::unique_ptr<PtyLink> link;
  std::unique_ptr<BoardServer> server;
  if (job.device) {
    device = std::make_unique<Device>(*job.device);
    if (!device->why().empty()) {
      std::fprintf(stderr, "dorva-board: %s: %s\n", job.device->c_str(), device->why().c_str());
      return 1;
    }
    server =
        std::make_unique<BoardServer>(polls, device->fd(), *job.device, FarSide::device, listener);
  } else {
    pty = std::make_unique<PtyMaster>();
    // The terminal side starts raw at the board's settings, so a far side that sets nothing
    // talks with the board at once and never echoes the board's answers back to it.
    if (const auto err = set_raw_8n1(pty->fd(), board_rate)) {
      std::fprintf(stderr, "dorva-board: %s: %s\n", pty->slave_path().c_str(),
                   err.message().c_str());
      return 1;
    }
    clients = std::make_unique<PtyClients>(polls, *pty);
    if (job.link) {
      std::string error;
      if (!(link = PtyLink::make(*job.link, pty->slave_path(), error))) {
        std::fprintf(stderr, "dorva-board: %s\n", error.c_str());
        return 1;
      }
    }
    server = std::make_unique<BoardServer>(polls, pty->fd(), pty->slave_path(), FarSide::pty_master,
                                           listener);
    std::printf("%s\n", pty->slave_path().c_str());
    std::fflush(stdout);
  }
  std::unique_ptr<FilePlayer> player;
  if (file) player = std::make_unique<FilePlayer>(polls.timers(), *file, shared);

  for (;;) {
    polls.wait(std::nullopt);
    if (signals.stop_requested()) return -signals.stop_signal();
    if (signals.take_suspend()) signals.stop_now();  // Ctrl-Z in the shell that started it
    if (server->failed()) return 1;
    if (player && player->done()) return player->status();
  }
}

}  // namespace host
