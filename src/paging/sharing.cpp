#include "paging/sharing.h"

#include <string>

#include "platform/programs.h"
#include "platform/screen.h"
#include "app/app.h"

namespace tolvane {

namespace {

// The setting's working copy and a process's path are matched in buffers of
// this many characters; longer texts are cut.
constexpr std::size_t kSharedNameMax = 255;
constexpr std::size_t kModuleNameMax = 255;

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string SharedBaseName(std::string_view fileName) {
  std::string upper = UpperAscii(fileName.substr(0, kSharedNameMax));
  std::size_t cut = upper.find_last_of("\\/");
  return cut == std::string::npos ? upper : upper.substr(cut + 1);
}

void CloseSharingProgram(App& app) {
  // The closed state is not cleared here: a call taken while the program is
  // still closed from an earlier call must end in a restart too.
  std::string baseName = SharedBaseName(app.settings.SharedEXEFileName);
  // An empty name is contained in every path and would close everything.
  if (baseName.empty()) return;
  bool listed = app.programs.EnumProcesses(
      [&app, &baseName](const ProcessInfo& process) { ENUMWINDOWSPROC(app, process, baseName); });
  if (!listed) app.screen.MessageBox("Enumeration Error!", "Uh-Oh", BoxButtons::Ok, BoxIcon::None);
}

void RestartSharingProgram(App& app) {
  // Started exactly as the setting holds it, not the upper-case copy. A
  // failure to start is not reported.
  app.programs.Start(app.settings.SharedEXEFileName);
  app.sharing.otherProgramClosed = false;
}

void ENUMWINDOWSPROC(App& app, const ProcessInfo& process, const std::string& baseName) {
  if (process.isSelf || baseName.empty()) return;
  std::string path = UpperAscii(std::string_view(process.exePath).substr(0, kModuleNameMax));
  if (path.find(baseName) == std::string::npos) return;
  if (app.programs.RequestClose(process.pid)) app.sharing.otherProgramClosed = true;
}

}  // namespace tolvane
