// The choices of the window's menu that belong to the desktop rather than to
// the modem: kept as TRUE or FALSE in section [Desktop] of TOLVANE.INI, apart
// from the sixteen settings of [Tolvane] that other programs read.
//
// A choice is read as the yes/no settings are (YesNoOf: a value starting with
// 'T' or '1' is on, 'F' or '0' off, anything else or nothing the default). A save
// into a profile that does not exist yet is put off (the missing profile is
// what opens Setup at the next start); failures come back as the error text.
#pragma once

#include <string>

namespace tolvane {

constexpr const char* kDesktopSectionName = "Desktop";
constexpr const char* kHideWhenMinimizedKey = "HideWhenMinimized";  // off at first
constexpr const char* kSoundOnCallsKey = "SoundOnCalls";            // off at first
constexpr const char* kNotifyOnCallsKey = "NotifyOnCalls";          // on at first

struct Profile;

// The choice as the profile read at start has it.
bool LoadDesktopChoice(const Profile& profile, const char* key, bool byDefault);
// The same from the profile in profileDir, read now.
bool LoadDesktopChoice(const std::string& profileDir, const char* key, bool byDefault);

struct DesktopSave {
  bool pending = false;  // no profile yet: save again once there is one
  std::string error;     // a failed write
};
DesktopSave SaveDesktopChoice(const std::string& profileDir, const char* key, bool on);

}  // namespace tolvane
