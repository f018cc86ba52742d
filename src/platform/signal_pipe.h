// The signals that end or reload a program (SIGTERM, SIGINT, SIGHUP) as bytes
// on a socket pair, one byte a signal, its number: the program's loop watches
// the pipe and does their work between its other work, never inside a
// handler. For the window's program and the one without a window alike;
// nothing here fails loudly: without a socket pair the signals keep their
// default action.
#pragma once

#include <string>

namespace tolvane {

// Catches the three signals; the descriptor to watch for reading, or -1 when
// none could be made. Once per process.
int CatchProgramSignals();
// The signals caught since the last call, oldest first; reads without
// waiting, "" when none came.
std::string TakeCaughtSignals(int fd);

}  // namespace tolvane
