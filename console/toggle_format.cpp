// F5: CHAR format when the format was anything but CHAR, DEC/HEX (0) when it was CHAR.
#include "console/commands.hpp"
#include "console/screen.hpp"
#include "core/settings.hpp"

namespace dorva {

void ToggleFormat() {
  FORMAT = FORMAT == 1 ? std::int8_t{0} : std::int8_t{1};
  setwindows();
}

}  // namespace dorva
