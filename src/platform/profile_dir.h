// The profile directory: $XDG_CONFIG_HOME/tolvane, or ~/.config/tolvane when
// that variable is unset, empty or not an absolute path (a relative one is
// ignored, as the XDG base directory rules say). Created when first written.
#pragma once

#include <string>

namespace tolvane {

std::string ProfileDirectory();
// The state directory, where the call log lives: $XDG_STATE_HOME/tolvane, or
// ~/.local/state/tolvane, by the same rules. Created when first written.
std::string StateDirectory();
// Where the desktop looks for programs to start at login (the XDG autostart
// rules): $XDG_CONFIG_HOME/autostart, or ~/.config/autostart, by the same rules.
std::string AutostartDirectory();
// Creates dir and its parents (those it makes get mode, less the umask);
// false with errno set when that fails.
bool EnsureDirectory(const std::string& dir, unsigned mode = 0755);

}  // namespace tolvane
