/*
 * Formats timed records with records_ into the text SessionLog gathers, and finishes the record in
 * hand through a before_write hook.
 */
#include "host/ports/stamped_log.hpp"

namespace host {

std::unique_ptr<StampedLog> StampedLog::open(const std::string& path, std::string& error) {
  auto file = SessionLog::open(path, error);
  if (!file) return nullptr;
  return std::unique_ptr<StampedLog>(new StampedLog(std::move(file)));
}

StampedLog::StampedLog(std::unique_ptr<SessionLog> file) : file_(std::move(file)) {
  file_->before_write(this, [](void* log) {
    auto& self = *static_cast<StampedLog*>(log);
    self.file_->append_with([&](std::string& out) { self.records_.finish(out); });
  });
}

StampedLog::~StampedLog() {
  // Flushed while the hook is still set, so the last record gets finished.
  file_->flush();
  // Members die in reverse order, records_ before file_, so a hook left set could reach a
  // destroyed records_.
  file_->before_write(nullptr, nullptr);
}

void StampedLog::attach(TimerQueue& timers, Notices* notices, stamped::WallTime at_zero,
                        pc::Instant start) {
  file_->attach(timers, notices);
  // Set before the session record, because wall() adds it to start.
  at_zero_ = at_zero;
  file_->append_with([&](std::string& out) { records_.session(out, wall(start)); });
}

void StampedLog::rate(int com, std::uint32_t bits_per_second, pc::Instant at) {
  file_->append_with([&](std::string& out) { records_.rate(out, com, bits_per_second, wall(at)); });
}

}  // namespace host
