#include "serial/line_control.hpp"

namespace dorva {

std::uint8_t initserial = 0;

}  // namespace dorva
