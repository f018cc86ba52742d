// The settings of TOLVANE.INI beyond the sixteen of [Tolvane], as one value
// that Setup edits: the NCID server ([Network]), MQTT ([MQTT]), the OnCall
// program ([Hooks]), the window's choices ([Desktop] and Start at login) and
// the switches of the block list ([Block]). The MQTT password is never part
// of it: only the path of the file that holds it.
//
// Loading never fails (a missing profile or key gives the default). Saving
// writes each section through the profile writer, which keeps every other
// line, and reports the first write that failed.
#pragma once

#include <cstdint>
#include <string>

#include "callerid/caller_lists.h"
#include "outputs/output_settings.h"
#include "platform/result.h"

namespace tolvane {

struct MoreSettings {
  OutputSettings outputs;
  std::string onCall;
  bool notifyOnCalls = true;
  bool soundOnCalls = false;
  bool hideWhenMinimized = false;
  bool startAtLogin = false;  // the autostart entry, not a profile key
  bool blockPrivate = false;
  bool blockUnavailable = false;
  uint32_t blockHoldMs = kBlockHoldDefaultMs;

  bool operator==(const MoreSettings&) const = default;
};

MoreSettings LoadMoreSettings(const std::string& profileDir);

// Writes what s changed from before into the profile in profileDir (a
// section whose values are as they were is not written, so what the phone
// book or a hand wrote meanwhile stays), and makes or removes the autostart
// entry (starting programPath) when Start at login changed.
Result SaveMoreSettings(const MoreSettings& s, const MoreSettings& before, const std::string& profileDir,
                        const std::string& programPath);

}  // namespace tolvane
