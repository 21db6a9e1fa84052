// `dorva --help` and `dorva --version`, and the usage that follows a bad command line: printed
// without touching the screen or any device.
#pragma once

#include <string>

namespace host {

// Each appends its text to `out`, for the caller to write where it belongs.
void print_usage(std::string& out);
// The options and SPECs only, after a complaint about the command line.
void print_short_usage(std::string& out);
void print_version(std::string& out);

// Where the README is for this copy of dorva: the installed one, else the source tree's (a run
// from the build tree); empty when neither is there.
std::string readme_path();

}  // namespace host
