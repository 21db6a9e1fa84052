// `dorva --help` and `dorva --version`: printed without touching the screen or any device. Every
// other argument is ignored, as the PC program ignored its command line.
#pragma once

#include <optional>
#include <ostream>

namespace host {

// The exit status when an argument asked for usage or version (printed to `out`), else nothing.
std::optional<int> answer_info_arguments(int argc, const char* const* argv, std::ostream& out);

}  // namespace host
