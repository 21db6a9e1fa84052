/*
 * Starts dorva::main on the virtual PC and follows each injected byte string or key press with a
 * run until idle, so the console has settled before a caller draws or reads it.
 */
#include "tests/reliability/rendered_system.hpp"

#include "core/main_loop.hpp"
#include "core/settings.hpp"

namespace dorva::reliability {

const char* display_name(Display display) {
  switch (display) {
    case Display::char_printed:
      return "char_printed";
    case Display::char_dotted:
      return "char_dotted";
    case Display::dec_hex:
      return "dec_hex";
  }
  return "?";
}

RenderedSystem::RenderedSystem(Display display, bool live_frames, const char* locale)
    : terminal_("xterm-256color", 25, 80, locale) {
  // Without a terminal the renderer stays empty and the PC is never started, so callers check ok()
  // first.
  if (!terminal_.ok()) return;
  screen_.emplace();
  renderer_.emplace(*screen_, notices_, clock_);
  // Attached before the start, so the start-up run already has its presenter.
  if (live_frames) pc_.machine().set_presenter(&*renderer_);
  pc_.start([] { dorva::main(); });
  run();
  if (display == Display::char_dotted) press(pc::Key::f4);
  if (display == Display::dec_hex) press(pc::Key::f5);
  frame();
}

RenderedSystem::~RenderedSystem() {
  // The presenter is a plain pointer into renderer_, detached here before any member is destroyed.
  pc_.machine().set_presenter(nullptr);
}

void RenderedSystem::run() {
  pc_.run_until_idle();
}

int RenderedSystem::port() const {
  return dorva::SERIALPORT;
}

void RenderedSystem::offer(std::string_view line_bytes) {
  pc_.line(port()).inject(line_bytes);
  run();
}

void RenderedSystem::press(pc::Key key, pc::Mod mod) {
  pc_.press(key, mod);
  run();
}

void RenderedSystem::type(std::string_view text) {
  pc_.type(text);
  run();
}

void RenderedSystem::frame() {
  if (renderer_) renderer_->present(pc_.console(), pc_.now(), true);
}

}  // namespace dorva::reliability
