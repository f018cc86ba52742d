/*
 * Gathers settings from the profile, the desktop choices and the autostart entry into one value,
 * and writes back the groups that differ from an earlier copy. Nothing is kept here between the
 * two calls, so the caller holds on to the loaded value and passes it beside the edited one.
 */
#include "cycle/more_settings.h"

#include <utility>
#include <vector>

#include "outputs/call_hook.h"
#include "platform/autostart.h"
#include "settings/desktop_choices.h"
#include "settings/settings.h"

namespace tolvane {

MoreSettings LoadMoreSettings(const std::string& profileDir) {
  MoreSettings s;
  const Profile profile = ReadProfile(profileDir);
  // With no parsed profile an empty one stands in, so nothing absent is dereferenced.
  s.outputs = ReadOutputSettings(profile.ini ? *profile.ini : IniFile::Parse(""));
  s.onCall = LoadOnCallCommand(profile);
  s.notifyOnCalls = LoadDesktopChoice(profileDir, kNotifyOnCallsKey, true);
  s.soundOnCalls = LoadDesktopChoice(profileDir, kSoundOnCallsKey, false);
  s.hideWhenMinimized = LoadDesktopChoice(profileDir, kHideWhenMinimizedKey, false);
  s.startAtLogin = AutostartEnabled();
  // The switches only: the profile alone holds them.
  Profile switchesOnly = profile;
  switchesOnly.dir.clear();
  const Callers callers = LoadCallers(switchesOnly);
  s.blockPrivate = callers.blockPrivate;
  s.blockUnavailable = callers.blockUnavailable;
  s.blockHoldMs = callers.blockHoldMs;
  return s;
}

// Nothing is rolled back: if the OnCall write fails, output settings already saved stay, and the
// later steps are skipped.
Result SaveMoreSettings(const MoreSettings& s, const MoreSettings& before, const std::string& profileDir,
                        const std::string& programPath) {
  Result r;
  if (!(s.outputs == before.outputs)) r = SaveOutputSettings(s.outputs, profileDir);
  if (r.ok && s.onCall != before.onCall) r = SaveOnCallCommand(profileDir, s.onCall);
  // A change to one of the three passes all of them from s.
  if (r.ok && (s.blockPrivate != before.blockPrivate || s.blockUnavailable != before.blockUnavailable ||
               s.blockHoldMs != before.blockHoldMs))
    r = SaveBlockSwitches(profileDir, s.blockPrivate, s.blockUnavailable, s.blockHoldMs);
  std::vector<std::pair<std::string, std::string>> desktop;
  // Collects changed keys for a single write: notifyOnCalls going from true to false, alone,
  // leaves one pair with "FALSE".
  auto choice = [&desktop](const char* key, bool now, bool was) {
    if (now != was) desktop.emplace_back(key, now ? "TRUE" : "FALSE");
  };
  choice(kNotifyOnCallsKey, s.notifyOnCalls, before.notifyOnCalls);
  choice(kSoundOnCallsKey, s.soundOnCalls, before.soundOnCalls);
  choice(kHideWhenMinimizedKey, s.hideWhenMinimized, before.hideWhenMinimized);
  if (r.ok && !desktop.empty())
    r = WriteProfileStrings(ProfilePath(profileDir), kDesktopSectionName, desktop);
  if (r.ok && s.startAtLogin != before.startAtLogin) {
    // An empty text means success.
    const std::string error = s.startAtLogin ? WriteAutostartEntry(programPath) : RemoveAutostartEntry();
    if (!error.empty()) r = Failure("Cannot write", AutostartFilePath(), error);
  }
  return r;
}

}  // namespace tolvane
