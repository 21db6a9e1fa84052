#include "host/dorva_board/pty_clients.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/dorva_board/pty_line_settings.hpp"

namespace host {

PtyClients::PtyClients(PollSet& polls, const PtyMaster& pty)
    : pty_(pty),
      events_(polls, this, [](void* s, short) { static_cast<PtyClients*>(s)->take_events(); }),
      unheard_(polls, this, [](void* s, short) { static_cast<PtyClients*>(s)->drop_unheard(); }) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (::inotify_add_watch(inotify_, pty.slave_path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
    const int err = errno;
    ::close(inotify_);
    throw std::system_error(err, std::generic_category(), "inotify_add_watch " + pty.slave_path());
  }
  events_.set(inotify_, POLLIN);
  last_one_gone();  // nobody yet
}

PtyClients::~PtyClients() {
  events_.stop();
  unheard_.stop();
  ::close(inotify_);
}

void PtyClients::take_events() {
  alignas(inotify_event) std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(inotify_, buf.data(), buf.size());
    if (n <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Opens and closes were lost: someone may still be there, so nothing is thrown away
        // until the next close says who is left.
        if (!overflow_told_)
          std::fprintf(stderr, "dorva-board: %s: too many opens to follow\n",
                       pty_.slave_path().c_str());
        overflow_told_ = true;
        count_ = 1;
        unheard_.stop();
      } else if ((event->mask & IN_OPEN) != 0) {
        if (count_++ == 0) unheard_.stop();
      } else if ((event->mask & IN_CLOSE) != 0 && count_ > 0) {
        if (--count_ == 0) last_one_gone();
      }
    }
  }
}

void PtyClients::last_one_gone() {
  ::ioctl(pty_.held_fd(), TIOCNXCL);
  // Echo left on by the last client would hand the board's answers straight back to it as
  // commands, with nobody there to stop it; the rate and the frame stay as they were left.
  set_raw_keeping_frame(pty_.held_fd());
  drop_unheard();
  unheard_.set(pty_.held_fd(), POLLIN);
}

void PtyClients::drop_unheard() {
  if (count_ > 0) return;  // a client came in the same wake: what follows is its
  std::array<char, 512> sink{};
  while (::read(pty_.held_fd(), sink.data(), sink.size()) > 0) {
  }
}

}  // namespace host
