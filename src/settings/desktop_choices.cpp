/*
 * Reads and writes single on/off choices in the profile's desktop section, taking a load from a
 * Profile already read or from a fresh read, and putting a save off while the file can't be found.
 */
#include "settings/desktop_choices.h"

#include <sys/stat.h>

#include "platform/ini.h"
#include "settings/settings.h"

namespace tolvane {
bool LoadDesktopChoice(const Profile& profile, const char* key, bool byDefault) {
  return profile.ini ? YesNoOr(profile.ini->GetOr(kDesktopSectionName, key, ""), byDefault) : byDefault;
}

bool LoadDesktopChoice(const std::string& profileDir, const char* key, bool byDefault) {
  return LoadDesktopChoice(ReadProfile(profileDir), key, byDefault);
}

DesktopSave SaveDesktopChoice(const std::string& profileDir, const char* key, bool on) {
  DesktopSave out;
  struct stat st;
  // Any stat failure counts as no profile yet.
  if (::stat(ProfilePath(profileDir).c_str(), &st) != 0) {
    out.pending = true;
    return out;
  }
  Result w =
      WriteProfileStrings(ProfilePath(profileDir), kDesktopSectionName, {{key, on ? "TRUE" : "FALSE"}});
  // An empty error means success to the caller, so a failure without text gets one.
  if (!w.ok) out.error = w.error.empty() ? std::string("unknown error") : w.error;
  return out;
}

}  // namespace tolvane
