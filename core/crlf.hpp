// The system's one line end.
#pragma once

namespace dorva {

// Writes "\n\r": line feed first (down one row, same column), then carriage return.
void crlf();

}  // namespace dorva
