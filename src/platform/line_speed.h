// The line speeds a serial port can be set to: the one table that both the
// mode text parser and the termios port layer go by.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace tolvane {

// The termios speed of a rate in baud; none for a rate termios cannot set.
std::optional<speed_t> LineSpeedOf(uint32_t baud);

}  // namespace tolvane
