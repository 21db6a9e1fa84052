#include "host/term/terminal_caps.hpp"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string_view>

namespace host {

std::string string_cap(const char* name) {
  const char* s = tigetstr(name);
  // tigetstr gives null for an absent capability and -1 for a name that is no string capability;
  // both become "".
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

namespace {

bool flag_cap(const char* name) {
  // tigetflag answers -1 for a name that is no flag, so a plain test for non-zero would take it as
  // set.
  return tigetflag(name) > 0;
}

// xterm and the terminals that take its title and Meta modes: terminfo's XT flag, or an entry of
// the xterm family by name (its first name: "xterm-256color|xterm with 256 colors").
bool xterm_family() {
  if (flag_cap("XT")) return true;
  if (cur_term == nullptr || cur_term->type.term_names == nullptr) return false;
  return std::string_view(cur_term->type.term_names).starts_with("xterm");
}

}  // namespace

TerminalCaps caps_of_current_terminal() {
  TerminalCaps c;
  c.cup = string_cap("cup");
  c.clear = expand(string_cap("clear"));
  c.el = expand(string_cap("el"));
  c.csr = string_cap("csr");
  c.ind = expand(string_cap("ind"));
  c.indn = string_cap("indn");
  c.dl = string_cap("dl");
  c.hpa = string_cap("hpa");
  c.cr = expand(string_cap("cr"));
  c.cuu1 = expand(string_cap("cuu1"));
  c.cud = string_cap("cud");
  c.sgr0 = expand(string_cap("sgr0"));
  c.bold = expand(string_cap("bold"));
  c.rev = expand(string_cap("rev"));
  c.blink = expand(string_cap("blink"));
  c.setaf = string_cap("setaf");
  c.setab = string_cap("setab");
  c.op = expand(string_cap("op"));
  c.civis = expand(string_cap("civis"));
  c.cnorm = expand(string_cap("cnorm"));
  c.bel = expand(string_cap("bel"));
  c.tsl = expand(string_cap("tsl"));
  c.fsl = expand(string_cap("fsl"));
  const int colors = tigetnum("colors");
  c.colors = colors > 0 ? colors : 0;
  if (c.setaf.empty() || c.setab.empty()) c.colors = 0;
  c.bce = flag_cap("bce");
  c.am = flag_cap("am");
  c.xenl = flag_cap("xenl");
  c.hs = flag_cap("hs");
  if (xterm_family()) {
    c.take = "\x1b[?1036s\x1b[?1039s\x1b[?1036h\x1b[?1039h\x1b[22;0t";
    // Turned off as well as restored: a terminal that takes the modes but not XTSAVE's restore
    // is left with xterm's defaults.
    c.give_back = "\x1b[?1036l\x1b[?1039l\x1b[?1036r\x1b[?1039r\x1b[23;0t";
    if (!c.shows_status_line()) {
      c.tsl = "\x1b]2;";
      c.fsl = "\a";
      c.hs = true;
    }
  }
  return c;
}

std::optional<TerminalCaps> caps_for(const std::string& term, std::string& error) {
  TERMINAL* const in_use = cur_term;
  int status = 0;
  // Given a status pointer, setupterm reports a failure here instead of printing a message and
  // exiting the process.
  if (setupterm(term.c_str(), -1, &status) != OK || status != 1) {
    set_curterm(in_use);
    error = "TERM=" + term + " names no terminal known to terminfo";
    return std::nullopt;
  }
  TerminalCaps caps = caps_of_current_terminal();
  // set_curterm returns the terminal it replaces, the one just loaded, so this restores the old
  // and frees the new. The capabilities must have been read by then.
  del_curterm(set_curterm(in_use));
  return caps;
}

std::vector<Capability> key_capabilities() {
  std::vector<Capability> caps;
  auto add = [&caps](const char* name) {
    if (name == nullptr || name[0] != 'k') return;
    std::string value = string_cap(name);
    if (!value.empty()) caps.push_back({name, std::move(value)});
  };
  for (std::size_t i = 0; strnames[i] != nullptr; ++i) add(strnames[i]);
  // The extended names (kUP5, kpADD, ...) that this entry has, which only it can list: the
  // in-core entry is public for reading, its extended names after its extended flags and numbers.
  if (cur_term != nullptr) {
    const TERMTYPE& entry = cur_term->type;
    const std::size_t first = std::size_t{entry.ext_Booleans} + entry.ext_Numbers;
    for (std::size_t i = 0; i < entry.ext_Strings; ++i) add(entry.ext_Names[first + i]);
  }
  return caps;
}

std::optional<std::vector<Capability>> key_capabilities_for(const std::string& term) {
  TERMINAL* const in_use = cur_term;
  int status = 0;
  if (setupterm(term.c_str(), -1, &status) != OK || status != 1) {
    set_curterm(in_use);
    return std::nullopt;
  }
  std::vector<Capability> caps = key_capabilities();
  del_curterm(set_curterm(in_use));
  return caps;
}

namespace {

// terminfo's padding ($<5>, $<2*/>) is a delay for slow hardware terminals, said in the string
// itself; tputs would wait it out. Nothing here needs it, so it is left out, never sent as text.
std::string without_padding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = p + 2;
      while (*end != '\0' && *end != '>') ++end;
      if (*end == '>') {
        // The loop's own ++p steps past the '>'. A "$<" that is never closed is kept as text.
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

}  // namespace

// Row and column count from 0. The key leaves out cup, so one MoveStrings must be given the same
// cup throughout. The reference lasts until this row is asked for at a new column, which may move
// its strings.
const std::string& MoveStrings::address(const std::string& cup, int row, int col) {
  if (static_cast<std::size_t>(row) >= addresses_.size())
    addresses_.resize(static_cast<std::size_t>(row) + 1);
  auto& kept = addresses_[static_cast<std::size_t>(row)];
  for (const auto& [c, move] : kept)
    if (c == col) return move;
  return kept.emplace_back(col, expand(cup, row, col)).second;
}

const std::string& MoveStrings::column(const std::string& hpa, int col) {
  if (static_cast<std::size_t>(col) >= columns_.size())
    columns_.resize(static_cast<std::size_t>(col) + 1);
  std::string& move = columns_[static_cast<std::size_t>(col)];
  if (move.empty()) move = expand(hpa, col);
  return move;
}

const std::string& MoveStrings::down_one(const std::string& cr, const std::string& cud) {
  if (down_one_.empty()) down_one_ = cr + expand(cud, 1);
  return down_one_;
}

std::string expand(const std::string& cap) {
  if (cap.empty()) return {};
  return without_padding(tiparm(cap.c_str()));
}

std::string expand(const std::string& cap, int p1) {
  if (cap.empty()) return {};
  return without_padding(tiparm(cap.c_str(), p1));
}

std::string expand(const std::string& cap, int p1, int p2) {
  if (cap.empty()) return {};
  return without_padding(tiparm(cap.c_str(), p1, p2));
}

}  // namespace host
