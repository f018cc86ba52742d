// Closing the program that shares the paging modem before a page, and
// starting it again after.
//
// The program is named by SharedEXEFileName, a command line. Its base name
// (the file name of the command's first word, in upper case) is looked for
// in the file name of each process's own executable, ignoring case, so
// 'TERM' also finds 'xterm' but never a program that merely lives in a
// folder called 'term'. Nothing here fails: an unreadable process list shows
// its box, and a failed start goes unreported.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

struct App;
struct ProcessInfo;

// The upper-cased file name of the command's first word: the text after its
// last '\' or '/'. "" for an empty command or one whose first word ends in a
// separator; an empty base name matches nothing.
std::string SharedBaseName(std::string_view command);

void CloseSharingProgram(App& app);
// Starts SharedEXEFileName as the setting holds it, unless a copy of it is
// still running: the copy an earlier restart started, or any process of the
// user whose executable matches, found as CloseSharingProgram finds it.
void RestartSharingProgram(App& app);
// Whether the file name of process's executable holds baseName (never for an
// empty one).
bool ExecutableMatches(const ProcessInfo& process, const std::string& baseName);
// Asks process to close when the file name of its executable holds baseName.
void CloseIfSharingProgram(App& app, const ProcessInfo& process, const std::string& baseName);

// The sharing program was closed for a page that no hang-up will follow (it
// was ignored or abandoned), so starting it again falls to whoever ended that
// page. Not while an earlier page is still being dialed: its hang-up starts
// the program once the port is let go, and a start now would hand the program
// a port we still hold.
bool SharingProgramNeedsRestartNow(const App& app);

}  // namespace tolvane
