/*
 * Reads and writes one on/off choice at a time directly in the profile, keeping no copy in memory.
 * Loading goes by the value's first character alone; saving first checks that the profile exists
 * and otherwise only reports the save as pending.
 */
#include "settings/desktop_choices.h"

#include <sys/stat.h>

#include "platform/ini.h"
#include "settings/settings.h"

namespace tolvane {
bool LoadDesktopChoice(const std::string& profileDir, const char* key, bool byDefault) {
  const std::string v = GetProfileString(ProfilePath(profileDir), kDesktopSectionName, key, "");
  if (v.empty()) return byDefault;
  if (v[0] == 'T' || v[0] == 't' || v[0] == '1') return true;
  if (v[0] == 'F' || v[0] == 'f' || v[0] == '0') return false;
  // So "yes" or "on" gives byDefault, not true.
  return byDefault;
}

DesktopSave SaveDesktopChoice(const std::string& profileDir, const char* key, bool on) {
  DesktopSave out;
  struct stat st;
  if (::stat(ProfilePath(profileDir).c_str(), &st) != 0) {
    out.pending = true;
    return out;
  }
  Result w =
      WriteProfileStrings(ProfilePath(profileDir), kDesktopSectionName, {{key, on ? "TRUE" : "FALSE"}});
  if (!w.ok) out.error = w.error.empty() ? std::string("unknown error") : w.error;
  return out;
}

}  // namespace tolvane
