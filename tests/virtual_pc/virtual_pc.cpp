// The virtual PC. The program runs on a thread of its own, but the two threads pass one baton:
// `turn` says who may run, and each side blocks on the condition variable until it is its turn.
// The program gives the baton back only from inside the idler (nothing scheduled, or run_for's
// time is up) or when it returns, so everything the program does happens while the test waits,
// in one deterministic order.
#include "tests/virtual_pc/virtual_pc.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pc/console.hpp"
#include "pc/keyboard.hpp"

namespace pc {

// --- ScriptedLine ---

void ScriptedLine::inject(std::string_view bytes) {
  inject_at(now(), bytes);
}

void ScriptedLine::inject_byte(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  inject_at(now(), std::string_view(&c, 1));
}

void ScriptedLine::inject_at(Instant at, std::string_view bytes) {
  // After every byte already offered for the same instant or earlier, so bytes keep their order.
  auto pos = std::upper_bound(offered_.begin() + static_cast<std::ptrdiff_t>(next_), offered_.end(),
                              at, [](Instant t, const Offered& o) { return t < o.at; });
  std::vector<Offered> batch;
  batch.reserve(bytes.size());
  for (char c : bytes) batch.push_back({at, static_cast<std::uint8_t>(c)});
  offered_.insert(pos, batch.begin(), batch.end());
  if (next_ < offered_.size()) offer(offered_[next_].at);
}

void ScriptedLine::inject_paced(Instant first, Duration spacing, std::string_view bytes) {
  Instant at = first;
  for (char c : bytes) {
    inject_at(at, std::string_view(&c, 1));
    at += spacing;
  }
}

std::string ScriptedLine::sent_bytes() const {
  std::string bytes;
  bytes.reserve(sent_.size());
  for (const Sent& s : sent_) bytes.push_back(static_cast<char>(s.byte));
  return bytes;
}

std::size_t ScriptedLine::pending() const {
  return offered_.size() - next_;
}

void ScriptedLine::transmit(std::uint8_t byte, Instant at) {
  sent_.push_back({byte, at, settings_});
}

void ScriptedLine::settings_changed(const LineSettings& settings) {
  settings_ = settings;
  history_.push_back(settings);
}

std::optional<std::uint8_t> ScriptedLine::take_received(Instant now) {
  if (next_ == offered_.size() || offered_[next_].at > now) return std::nullopt;
  const std::uint8_t byte = offered_[next_++].byte;
  if (next_ == offered_.size()) {  // all taken: start over, keeping the storage
    offered_.clear();
    next_ = 0;
    offer_none();
  } else {
    offer(offered_[next_].at);
  }
  return byte;
}

std::optional<Instant> ScriptedLine::next_receive_due() const {
  if (next_ == offered_.size()) return std::nullopt;
  return offered_[next_].at;
}

// --- The scripted keyboard ---

namespace {

// Moves scripted keys into the BIOS queue in order, each at or after its instant, only while the
// queue has room: a typist who never overfills it. One event serves both waits: the first key's
// instant, and room in a full queue.
class ScriptedKeyboard {
 public:
  explicit ScriptedKeyboard(Machine& machine)
      : machine_(machine), due_(machine.scheduler(), this, [](void* keys, Instant now) {
          static_cast<ScriptedKeyboard*>(keys)->deliver(now);
        }) {
    machine_.keyboard().on_room(&due_);
  }
  ~ScriptedKeyboard() { machine_.keyboard().on_room(nullptr); }

  void add(Instant at, std::uint16_t code) {
    keys_.push_back({at, code});
    if (keys_.size() == 1) due_.arm(at);
  }
  std::size_t pending() const { return keys_.size(); }

 private:
  void deliver(Instant now) {
    while (!keys_.empty() && keys_.front().at <= now && !machine_.keyboard().full()) {
      machine_.type_key(keys_.front().code);
      keys_.pop_front();
    }
    // A full queue arms the event again when a key leaves it.
    if (!keys_.empty() && !machine_.keyboard().full()) due_.arm(keys_.front().at);
  }

  struct Scripted {
    Instant at;
    std::uint16_t code;
  };
  Machine& machine_;
  std::deque<Scripted> keys_;
  Event due_;
};

}  // namespace

// --- VirtualPc ---

struct VirtualPc::Impl final : Idler {
  enum class Turn { test, program };

  Impl() {
    machine.attach_line(1, &lines[0]);
    machine.attach_line(2, &lines[1]);
  }

  void idle(std::optional<Instant> deadline) override;
  void yield_to_test(Stop reason);
  void resume_program();
  void program_main();

  VirtualClock clock;
  ScriptedLine lines[2]{ScriptedLine(&clock), ScriptedLine(&clock)};  // outlive the machine
  Machine machine{clock, *this};
  ScriptedKeyboard keys{machine};
  ActiveMachine active{machine};

  std::function<void()> program;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  Turn turn = Turn::test;
  bool finished = false;
  Stop stop = Stop::starved;
  std::optional<Instant> limit;  // run_for's end
  std::exception_ptr failure;    // what the program threw, rethrown to the test
};

void VirtualPc::Impl::idle(std::optional<Instant> deadline) {
  // The common case first, the same for the program and for the test's own calls: time moves
  // to the next event.
  if (deadline && (!limit || *deadline <= *limit)) {
    clock.advance_to(*deadline);
    return;
  }
  if (!thread.joinable() || std::this_thread::get_id() != thread.get_id()) {
    // A run-time call made by the test itself: nobody else could make anything happen.
    if (!deadline) throw std::logic_error("the machine waits for an event that nothing schedules");
    clock.advance_to(*deadline);
    return;
  }
  if (limit) {
    clock.advance_to(*limit);
    yield_to_test(Stop::time_up);
  } else {
    yield_to_test(Stop::starved);
  }
  if (machine.halted()) throw MachineHalt{};
}

void VirtualPc::Impl::yield_to_test(Stop reason) {
  std::unique_lock lock(mutex);
  stop = reason;
  turn = Turn::test;
  cv.notify_all();
  cv.wait(lock, [&] { return turn == Turn::program; });
}

void VirtualPc::Impl::resume_program() {
  // This machine is the active one while its program runs, even when the test has built
  // another virtual PC since.
  ActiveMachine running(machine);
  std::unique_lock lock(mutex);
  turn = Turn::program;
  cv.notify_all();
  cv.wait(lock, [&] { return turn == Turn::test; });
}

void VirtualPc::Impl::program_main() {
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return turn == Turn::program; });
  }
  if (!machine.halted()) {
    try {
      program();
    } catch (const MachineHalt&) {
      // Stopped from outside: the program has been unwound.
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::unique_lock lock(mutex);
  finished = true;
  stop = Stop::returned;
  turn = Turn::test;
  cv.notify_all();
}

VirtualPc::VirtualPc() : impl_(std::make_unique<Impl>()) {}

VirtualPc::~VirtualPc() {
  if (impl_->thread.joinable()) {
    if (!impl_->finished) {
      impl_->machine.halt();
      impl_->resume_program();
    }
    impl_->thread.join();
  }
}

Machine& VirtualPc::machine() {
  return impl_->machine;
}
VirtualClock& VirtualPc::clock() {
  return impl_->clock;
}
Console& VirtualPc::console() {
  return impl_->machine.console();
}
Instant VirtualPc::now() const {
  return impl_->clock.now();
}

ScriptedLine& VirtualPc::line(int com) {
  if (com != 1 && com != 2) throw std::out_of_range("no such COM port");
  return impl_->lines[com - 1];
}

void VirtualPc::press(Key key, Mod mod) {
  press_at(now(), key, mod);
}

void VirtualPc::press_at(Instant at, Key key, Mod mod) {
  const std::optional<std::uint16_t> code = bios_code(key, mod);
  if (!code) throw std::invalid_argument("no such key combination on a PC keyboard");
  impl_->keys.add(at, *code);
}

void VirtualPc::type(std::string_view text) {
  type_at(now(), text);
}

void VirtualPc::type_at(Instant at, std::string_view text) {
  for (char c : text) impl_->keys.add(at, bios_code_for_char(static_cast<std::uint8_t>(c)));
}

void VirtualPc::key_code(std::uint16_t code) {
  impl_->keys.add(now(), code);
}

std::size_t VirtualPc::keys_pending() const {
  return impl_->keys.pending();
}

void VirtualPc::start(std::function<void()> program) {
  if (impl_->thread.joinable()) throw std::logic_error("the virtual PC already has a program");
  impl_->program = std::move(program);
  impl_->thread = std::thread([impl = impl_.get()] { impl->program_main(); });
}

VirtualPc::Stop VirtualPc::run_until_idle() {
  if (!impl_->thread.joinable()) throw std::logic_error("no program started");
  if (impl_->finished) return Stop::returned;
  impl_->limit.reset();
  impl_->resume_program();
  if (impl_->failure) std::rethrow_exception(std::exchange(impl_->failure, nullptr));
  return impl_->stop;
}

VirtualPc::Stop VirtualPc::run_for(Duration d) {
  if (!impl_->thread.joinable()) throw std::logic_error("no program started");
  if (impl_->finished) return Stop::returned;
  impl_->limit = now() + d;
  impl_->resume_program();
  if (impl_->failure) std::rethrow_exception(std::exchange(impl_->failure, nullptr));
  return impl_->stop;
}

bool VirtualPc::finished() const {
  return impl_->finished;
}

// --- Screen read-back ---

std::string VirtualPc::row_text(int row) const {
  return impl_->machine.console().row_utf8(row);
}

std::string VirtualPc::row_trimmed(int row) const {
  std::string text = row_text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::uint8_t VirtualPc::char_at(int col, int row) const {
  return impl_->machine.console().cell(col, row).ch;
}

std::uint8_t VirtualPc::attr_at(int col, int row) const {
  return impl_->machine.console().cell(col, row).attr;
}

int VirtualPc::cursor_col() const {
  return impl_->machine.console().cursor_col();
}
int VirtualPc::cursor_row() const {
  return impl_->machine.console().cursor_row();
}
std::uint64_t VirtualPc::bells() const {
  return impl_->machine.console().bell_count();
}
std::string VirtualPc::screen_dump() const {
  return impl_->machine.console().dump();
}

}  // namespace pc
