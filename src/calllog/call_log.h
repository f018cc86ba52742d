// The call log file VARAZOD.TXT: one report line per call, CR LF, oldest first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

constexpr const char* kCallLogFileName = "VARAZOD.TXT";

struct LogResult {
  bool ok = true;
  std::string error;  // why the file could not be written or erased: its name and the reason
};

std::string CallLogPath(const std::string& profileDir);
// Appends line + CR LF (O_APPEND), creating the file (and the directory).
// Fails (ok=false) when the name holds anything but a regular file.
LogResult AppendCallLog(const std::string& profileDir, std::string_view line);
// The whole file; nullopt when it cannot be opened or is not a regular file.
std::optional<std::string> ReadCallLog(const std::string& profileDir);
// Deletes the file; a missing file is not an error, any other failure is.
LogResult EraseCallLog(const std::string& profileDir);

}  // namespace tolvane
