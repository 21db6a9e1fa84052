// The machine's CPU side as a DOS program meets it: the vector table, interrupt delivery at
// instruction boundaries through UART, OUT2, mask and flag, and waits that take interrupts while
// the virtual clock moves to the next event. The test's own thread is the program here.
#include "pc/machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/console.hpp"
#include "pc/cpu.hpp"
#include "pc/keyboard.hpp"
#include "pc/pic8259.hpp"
#include "pc/runtime/bios.hpp"
#include "pc/runtime/dos.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using namespace std::chrono_literals;
using pc::Duration;
using pc::Instant;
using pc::VirtualPc;

// Register offsets are added to these bases. COM1 interrupts on IRQ 4 and COM2 on IRQ 3.
constexpr int com1 = 0x3F8;
constexpr int com2 = 0x2F8;

// What the handlers below saw; reset by each test.
struct Seen {
  int base = com1;
  // When false the handler leaves out its EOI, so the IRQ stays in service until the test ends it.
  bool eoi = true;
  std::vector<std::uint8_t> bytes{};
  std::vector<Instant> at{};
  std::vector<int> ports{};
  std::vector<bool> flag_inside{};
  int depth = 0;
  // Stays at 1 unless a handler is entered while another is still running.
  int max_depth = 0;
};
// Global because an interrupt handler takes no arguments and has no other way to reach the test.
Seen seen;

// Shared body of both handlers. Its port accesses are instruction boundaries themselves, so it
// would be entered again from inside if the interrupt flag were not clear while it runs.
void record(int base) {
  pc::Machine& m = pc::active_machine();
  ++seen.depth;
  seen.max_depth = std::max(seen.max_depth, seen.depth);
  seen.flag_inside.push_back(m.cpu().interrupt_flag());
  // The EOI goes out before the byte is read; from here the clear flag alone holds off the next
  // interrupt.
  if (seen.eoi) outportb(0x20, 0x20);
  seen.bytes.push_back(inportb(base));
  seen.at.push_back(m.clock().now());
  seen.ports.push_back(base);
  --seen.depth;
}
void com1_handler() {
  record(com1);
}
void com2_handler() {
  record(com2);
}

// The driver's set-up as the system does it, with choices to leave a step out.
struct Arm {
  int base = com1;
  std::uint8_t ier = 0x01;
  // DTR, RTS and OUT2. OUT2 (0x08) gates the UART's interrupt on its way to the PIC, so 0x03
  // leaves the port working but silent.
  std::uint8_t mcr = 0x0B;
  bool unmask = true;
  bool install = true;
};
// Programs the UART for 9600 8N1 and opens the path from the line to the handler. The handler is
// in place before the mask bit is cleared and the UART is told to interrupt, so an early byte
// cannot reach the old vector.
void arm(const Arm& a) {
  // Vectors start at 0x08 for IRQ 0, so IRQ 4 is 0x0C with mask bit 0x10, and IRQ 3 is 0x0B with
  // mask bit 0x08.
  const int vector = a.base == com1 ? 0x0C : 0x0B;
  const std::uint8_t mask_bit = a.base == com1 ? 0x10 : 0x08;
  // Bit 7 turns the registers at base + 0 and base + 1 into the divisor. Writing 0x03 afterwards
  // turns them back into data and interrupt enable; without it the last write to base + 1 would
  // change the divisor.
  outportb(a.base + 3, 0x83);
  outportb(a.base + 0, 12);
  outportb(a.base + 1, 0);
  outportb(a.base + 3, 0x03);
  if (a.install) setvect(vector, a.base == com1 ? com1_handler : com2_handler);
  outportb(a.base + 4, a.mcr);
  // Clears one bit and keeps the rest: from 0xB8 at power-on, COM1 leaves 0xA8, and arming COM2 as
  // well leaves 0xA0.
  if (a.unmask) outportb(0x21, static_cast<unsigned char>(inportb(0x21) & ~mask_bit));
  outportb(a.base + 1, a.ier);
  outportb(0x20, 0x20);
}

// Ten bits at the divisor arm() programs: 1041666 ns.
const Duration char_time_9600 =
    pc::LineSettings{12, 8, pc::Parity::none, pc::StopBits::one, false}.char_time();

// --- Vector table ---

TEST(VectorTable, PowerOnDefaultsAndRestore) {
  VirtualPc pc;
  seen = {};
  for (int v = 0x08; v <= 0x0F; ++v) EXPECT_EQ(getvect(v), pc::Cpu::default_handler(0x08)) << v;
  EXPECT_NE(getvect(0x28), getvect(0x08));
  EXPECT_NE(getvect(0x21), getvect(0x08));
  EXPECT_NE(getvect(0x21), getvect(0x28));

  const interrupt_handler old = getvect(0x0C);
  setvect(0x0C, com1_handler);
  EXPECT_EQ(getvect(0x0C), com1_handler);
  setvect(0x0C, old);
  EXPECT_EQ(getvect(0x0C), old);

  // The restored default acknowledges the interrupt as the BIOS does: nothing stays in service.
  arm({.install = false});
  pc.line(1).inject("x");
  // The port read is there for its instruction boundary, at which the default handler runs; 0x0B
  // then selects the ISR for the next read of port 0x20.
  inportb(com1 + 7);
  outportb(0x20, 0x0B);
  EXPECT_EQ(inportb(0x20), 0x00) << "ISR after the default handler";
  EXPECT_TRUE(seen.bytes.empty());
}

// --- Delivery ---

TEST(InterruptDelivery, ReachesTheHandlerOnlyWithIerOut2MaskAndFlag) {
  struct Case {
    const char* name;
    Arm arm;
    bool flag;
    bool taken;
  };
  // Each row after the first closes a single gate and leaves the others open, so a byte that still
  // gets through points at that gate.
  const Case cases[] = {
      {"all armed", {}, true, true},
      {"receive interrupt not enabled", {.ier = 0x00}, true, false},
      {"OUT2 forgotten", {.mcr = 0x03}, true, false},
      {"mask bit left set", {.unmask = false}, true, false},
      {"interrupts disabled", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPc pc;
    seen = {};
    arm(c.arm);
    if (!c.flag) disable();
    pc.line(1).inject("x");
    inportb(com1 + 7);  // boundaries
    inportb(com1 + 7);
    EXPECT_EQ(seen.bytes.size(), c.taken ? 1u : 0u);
    // The request is held, not lost, while the flag is clear: the same byte arrives after
    // enable().
    if (!c.flag) {
      enable();
      inportb(com1 + 7);
      EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>{'x'}) << "taken once the flag is set";
    }
  }
}

// A far end like a host device: bytes come in from outside at any moment, with no time passing,
// and are offered as they come.
class DeviceLikeLine final : public pc::SerialLine {
 public:
  void transmit(std::uint8_t, Instant) override {}
  void settings_changed(const pc::LineSettings&) override {}
  std::optional<std::uint8_t> take_received(Instant) override {
    if (bytes_.empty()) return std::nullopt;
    const std::uint8_t b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.erase(bytes_.begin());
    // With the last byte gone the offer is withdrawn; while bytes remain, the earlier offer
    // stands.
    if (bytes_.empty()) offer_none();
    return b;
  }
  void came_in(const std::string& bytes, Instant at) {
    bytes_ += bytes;
    offer(at);
  }

 private:
  std::string bytes_;
};

TEST(InterruptDelivery, AByteOfferedIsTakenAtTheNextBoundary) {
  VirtualPc pc;
  DeviceLikeLine line;
  pc.machine().attach_line(1, &line);
  seen = {};
  arm({});
  // The line is found empty several times first; the later offer must be noticed all the same.
  for (int i = 0; i < 3; ++i) inportb(com1 + 7);  // boundaries with nothing there
  line.came_in("q", pc.now());
  inportb(com1 + 7);
  EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>{'q'}) << "taken at the same instant it came";
  pc.clock().advance(char_time_9600);
  line.came_in("r", pc.now());
  inportb(com1 + 7);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'q', 'r'}));
}

TEST(InterruptDelivery, WithoutEoiTheNextRequestWaits) {
  VirtualPc pc;
  seen = {.eoi = false};
  arm({});
  pc.line(1).inject("ab");
  inportb(com1 + 7);
  ASSERT_EQ(seen.bytes.size(), 1u);
  // By now 'b' is due as well, so the missing EOI is the one thing that keeps it out.
  pc.clock().advance(char_time_9600);
  inportb(com1 + 7);
  EXPECT_EQ(seen.bytes.size(), 1u) << "IRQ 4 is still in service";
  outportb(0x20, 0x20);
  inportb(com1 + 7);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(InterruptDelivery, HigherPriorityIrqFirstWhenBothFallDueTogether) {
  VirtualPc pc;
  seen = {};
  arm({.base = com1});
  arm({.base = com2});
  pc.line(1).inject("1");
  pc.line(2).inject("2");
  // Neither UART answers at port 0x80: the access serves as a boundary at which both bytes are
  // already due, and COM2 wins although it was armed and fed second.
  inportb(0x80);
  EXPECT_EQ(seen.ports, (std::vector<int>{com2, com1})) << "IRQ 3 (COM2) outranks IRQ 4";
}

TEST(InterruptDelivery, HandlerRunsWithTheFlagClearAndNeverInterruptsItself) {
  VirtualPc pc;
  seen = {};
  arm({});
  // The handler itself reaches instruction boundaries while the next bytes fall due.
  setvect(0x0C, [] {
    record(com1);
    // Five milliseconds span several character times, so 'b' falls due inside the handler for 'a'
    // and has to wait for its return.
    delay(5);
  });
  pc.line(1).inject("abc");
  delay(1);
  delay(20);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(seen.max_depth, 1);
  for (bool flag : seen.flag_inside) EXPECT_FALSE(flag);
  EXPECT_TRUE(pc.machine().cpu().interrupt_flag()) << "restored on return";
  EXPECT_FALSE(pc.machine().cpu().handler_running());
}

// --- Waits ---

TEST(Waits, DelayTakesInterruptsAsTheyFallDueAndEndsOnTime) {
  VirtualPc pc;
  seen = {};
  arm({});
  const Instant t0 = pc.now();
  pc.line(1).inject_at(t0 + 3ms, "x");
  pc.line(1).inject_at(t0 + 7ms, "yz");
  delay(10);
  EXPECT_EQ(pc.now(), t0 + 10ms);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'x', 'y', 'z'}));
  ASSERT_EQ(seen.at.size(), 3u);
  EXPECT_EQ(seen.at[0], t0 + 3ms);
  EXPECT_EQ(seen.at[1], t0 + 7ms);
  // 'y' and 'z' were injected together, but 'z' still needs its own 1041666 ns on the line.
  EXPECT_EQ(seen.at[2], t0 + 7ms + char_time_9600) << "the line's pace, not faster";
}

TEST(Waits, IdleInterruptAndEmptyKeyCheckIdleToTheNextEvent) {
  VirtualPc pc;
  seen = {};
  arm({});
  const Instant t0 = pc.now();
  pc.line(1).inject_at(t0 + 4ms, "x");
  pc.line(1).inject_at(t0 + 9ms, "y");
  // The idle interrupt moves the clock to the next event, 4 ms, and takes the byte there. The
  // empty key check does the same up to 9 ms and still returns 0.
  geninterrupt(0x28);
  EXPECT_EQ(pc.now(), t0 + 4ms);
  EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(bioskey(1), 0);
  EXPECT_EQ(pc.now(), t0 + 9ms);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'x', 'y'}));
  EXPECT_THROW(bioskey(1), std::logic_error) << "nothing scheduled, and no test to hand back to";
}

// A byte whose handler runs in the key check's own boundary (its instant came while the program
// ran) is the program's to see before anything idles: the check returns at once, and idles to
// the next event only when called again with nothing new.
TEST(Waits, AHandlerInTheKeyChecksOwnBoundaryEndsItsIdleAtOnce) {
  VirtualPc pc;
  seen = {};
  arm({});
  const Instant t0 = pc.now();
  pc.line(1).inject_at(t0 + 4ms, "x");
  pc.line(1).inject_at(t0 + 9ms, "y");
  pc.clock().advance_to(t0 + 4ms);  // the program ran until then, past no boundary
  EXPECT_EQ(bioskey(1), 0);
  EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(pc.now(), t0 + 4ms) << "idled past the byte its handler had just stored";
  EXPECT_EQ(bioskey(1), 0);
  EXPECT_EQ(pc.now(), t0 + 9ms);
  EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{'x', 'y'}));
}

TEST(Waits, KeyWaitEndsAtTheScriptedKeyAndBioskeyReportsCodes) {
  VirtualPc pc;
  const Instant t0 = pc.now();
  pc.key_code(0x0000);  // Ctrl-Break
  pc.machine().boundary();
  // Ctrl-Break's code is 0, which bioskey(1) already uses for no key, so the check reports -1
  // instead. The read that follows removes the key and returns the plain 0.
  EXPECT_EQ(bioskey(1), -1);
  EXPECT_EQ(bioskey(0), 0);
  pc.press_at(t0 + 25ms, pc::Key::f1);
  EXPECT_EQ(bioskey(0), 0x3B00);
  EXPECT_EQ(pc.now(), t0 + 25ms);
}

TEST(Waits, EveryWaitThrowsOnceTheMachineIsHalted) {
  VirtualPc pc;
  pc.machine().halt();
  EXPECT_THROW(delay(1), pc::MachineHalt);
  EXPECT_THROW(bioskey(0), pc::MachineHalt);
  EXPECT_THROW(geninterrupt(0x28), pc::MachineHalt);
  outportb(com1, 'A');
  // The second byte queues behind the first, so the status read at base + 5 finds the transmitter
  // still busy.
  outportb(com1, 'B');
  EXPECT_THROW(inportb(com1 + 5), pc::MachineHalt) << "a transmitter poll is a wait too";
}

TEST(Waits, PresenterDrawsBeforeEveryWaitAndNotAtRunningBoundaries) {
  struct Counting : pc::Presenter {
    int waiting = 0;
    int running = 0;
    void present(const pc::Console&, Instant, bool is_waiting) override {
      ++(is_waiting ? waiting : running);
    }
  } presenter;
  VirtualPc pc;
  pc.machine().set_presenter(&presenter);
  inportb(0x80);
  EXPECT_EQ(presenter.running, 0);
  EXPECT_EQ(presenter.waiting, 0);
  delay(3);
  EXPECT_EQ(presenter.waiting, 1) << "one idle straight to the deadline";
  pc.machine().set_presenter(nullptr);
}

// An event that re-arms itself for the next boundary while the program waits: every wait it
// causes ends at once, and nobody is handed an instant before now.
TEST(Waits, AnEventDueAtTheNextBoundaryEndsTheWaitAtNowNotBefore) {
  struct Recording : pc::Presenter {
    int waits = 0;
    bool before_now = false;
    void present(const pc::Console&, Instant, bool) override {}
    void present_before_wait(const pc::Console&, Instant now,
                             std::optional<Instant> until) override {
      ++waits;
      // An empty until means that no end is known, so there is no instant to compare.
      if (until && *until < now) before_now = true;
    }
  } presenter;
  VirtualPc pc;
  pc.machine().set_presenter(&presenter);
  struct Again {
    int left = 5;
    std::unique_ptr<pc::Event> event;
  } again;
  again.event =
      std::make_unique<pc::Event>(pc.machine().scheduler(), &again, [](void* self, Instant) {
        auto* a = static_cast<Again*>(self);
        // Instant::min() asks for the earliest possible run. Five runs use up the count: the first
        // arming below and four from here.
        if (--a->left > 0) a->event->arm(Instant::min());
      });
  const Instant t0 = pc.now();
  again.event->arm(Instant::min());
  delay(3);
  EXPECT_EQ(again.left, 0);
  EXPECT_EQ(pc.now(), t0 + 3ms);
  EXPECT_GE(presenter.waits, 4) << "one wait per re-arming, each ending at once";
  EXPECT_FALSE(presenter.before_now);
  pc.machine().set_presenter(nullptr);
}

// --- Keyboard ---

TEST(Keyboard, KeyThatFindsTheQueueFullIsDroppedWithTheBell) {
  VirtualPc pc;
  for (std::size_t i = 0; i < pc::BiosKeyboard::capacity; ++i) {
    EXPECT_TRUE(pc.machine().type_key(0x1E61));
  }
  EXPECT_EQ(pc.bells(), 0u);
  // The refused key rings the bell once and leaves the fifteen queued ones as they were.
  EXPECT_FALSE(pc.machine().type_key(0x3062));
  EXPECT_EQ(pc.bells(), 1u);
  EXPECT_EQ(pc.machine().keyboard().size(), pc::BiosKeyboard::capacity);
}

}  // namespace
