// The simulated modem: its pseudo-terminal, its command interpreter, the calls it plays, its clock of
// events and its log.
// RunSimulator returns 1 when the device, link, log or script cannot be made or read (after a message),
// and otherwise runs until quit or a terminating signal on signalFd and returns 0 (1 if polling fails).
#pragma once

#include "options.h"

namespace modemsim {

int RunSimulator(Options options, int signalFd);

}  // namespace modemsim
