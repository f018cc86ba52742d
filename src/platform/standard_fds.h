// Standard input, output and error, made sure of before anything is opened.
// A program started with any of descriptors 0-2 closed would otherwise hand
// them out to the first files, sockets and devices it opens: status lines
// written to "standard error" would go into the Caller ID modem, and a
// signal's wake-up socket would read the program's own output.
#pragma once

namespace tolvane {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (read for
// 0, write for 1 and 2), leaving the open ones alone. Call it first thing in
// main(). False when one stays closed (no /dev/null): the caller then ends
// the program, for it cannot open anything safely.
bool OpenStandardDescriptors();

}  // namespace tolvane
