// Starting the program at login, as the XDG autostart rules have it: a
// desktop entry named tolvane.desktop in AutostartDirectory(). The desktop
// starts what its Exec line names at each login; an entry with Hidden=true
// counts as removed, so it does not count as on.
//
// Writes replace the file atomically; failures come back as the error text,
// empty on success.
#pragma once

#include <string>

namespace tolvane {

constexpr const char* kAutostartFileName = "tolvane.desktop";
// The option the entry starts the program with: into the tray where there is
// one.
constexpr const char* kMinimizedOption = "--minimized";

// AutostartDirectory()/tolvane.desktop.
std::string AutostartFilePath();
// Whether the entry is there and not hidden.
bool AutostartEnabled();
// The entry's text for the program at programPath: quoted as the desktop
// entry rules quote an Exec argument, and started with kMinimizedOption.
std::string AutostartEntryText(const std::string& programPath);
// Writes the entry (making the directory), or removes it; removing an entry
// that is not there succeeds.
std::string WriteAutostartEntry(const std::string& programPath);
std::string RemoveAutostartEntry();
// The running program's own file, for the Exec line ("tolvane" when it
// cannot be read).
std::string RunningProgramPath();

}  // namespace tolvane
