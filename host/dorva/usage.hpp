// `dorva --help` and `dorva --version`, and where to look after a bad command line: printed
// without touching the screen or any device.
#pragma once

#include <string>

namespace host {

// Each appends its text to `out`, for the caller to write where it belongs.
void print_usage(std::string& out);
// After the one line that says what is wrong with the command line: where the usage is (the
// usage itself would scroll that line away on a small terminal).
void print_try_help(std::string& out);
void print_version(std::string& out);

// The README installed with this copy of dorva, found from where the program itself is (the
// package's /usr/bin/dorva: /usr/share/doc/dorva/README.md); empty when the program runs from
// its build tree or its documents were not installed.
std::string readme_path();

}  // namespace host
