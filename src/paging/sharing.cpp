#include "paging/sharing.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/programs.h"
#include "platform/screen.h"

namespace tolvane {

namespace {

// The setting's working copy and an executable's file name are matched in
// buffers of this many characters; longer texts are cut.
constexpr std::size_t kSharedNameMax = 255;
constexpr std::size_t kExeNameMax = 255;

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The last part of a path: what follows its last separator.
std::string_view FileNamePart(std::string_view path, std::string_view separators) {
  std::size_t cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string SharedBaseName(std::string_view command) {
  // The first word as a start splits it, so a program in a quoted folder
  // with blanks and a command with arguments both give the program's name.
  std::vector<std::string> words = SplitCommand(command.substr(0, kSharedNameMax));
  if (words.empty()) return {};
  return UpperAscii(FileNamePart(words[0], "\\/"));
}

void CloseSharingProgram(App& app) {
  // The closed state is not cleared here: a call taken while the program is
  // still closed from an earlier call must end in a restart too.
  std::string baseName = SharedBaseName(app.settings.SharedEXEFileName);
  // An empty name is contained in every file name and would close everything.
  if (baseName.empty()) return;
  bool listed = app.programs.EnumProcesses(
      [&app, &baseName](const ProcessInfo& process) { CloseIfSharingProgram(app, process, baseName); });
  if (!listed) app.screen.MessageBox("Enumeration Error!", "Uh-Oh", BoxButtons::Ok, BoxIcon::None);
}

namespace {

// Whether a copy of the program runs, found as the close finds it: by its
// executable's file name. A program that forks away from the pid it was
// started with (and ignores the close request) is still found.
bool SharingProgramRuns(App& app, const std::string& baseName) {
  if (baseName.empty()) return false;
  bool found = false;
  app.programs.EnumProcesses([&found, &baseName](const ProcessInfo& process) {
    if (!found && !process.isSelf && ExecutableMatches(process, baseName)) found = true;
  });
  return found;
}

}  // namespace

void RestartSharingProgram(App& app) {
  app.sharing.otherProgramClosed = false;
  const std::string& command = app.settings.SharedEXEFileName;
  // A copy that is still there ignored its close request (or holds on to
  // it): it is the program, and starting another would only add one more
  // copy with every page.
  if (app.sharing.startedPid != 0 && app.sharing.startedCommand == command &&
      app.programs.IsRunning(app.sharing.startedPid)) {
    return;
  }
  if (SharingProgramRuns(app, SharedBaseName(command))) return;
  // Started exactly as the setting holds it, not the upper-case copy. A
  // failure to start is not reported.
  std::optional<pid_t> pid = app.programs.Start(command);
  app.sharing.startedPid = pid.value_or(0);
  app.sharing.startedCommand = command;
}

bool ExecutableMatches(const ProcessInfo& process, const std::string& baseName) {
  if (baseName.empty()) return false;
  // The executable's own file name only: a folder on its path that holds the
  // name ('/home/u/share/tools/backup' for 'sh') is no match.
  std::string exeName = UpperAscii(FileNamePart(process.exePath, "/").substr(0, kExeNameMax));
  return exeName.find(baseName) != std::string::npos;
}

void CloseIfSharingProgram(App& app, const ProcessInfo& process, const std::string& baseName) {
  if (process.isSelf || !ExecutableMatches(process, baseName)) return;
  if (app.programs.RequestClose(process.pid)) app.sharing.otherProgramClosed = true;
}

bool SharingProgramNeedsRestartNow(const App& app) {
  return app.settings.SharePageModem && app.sharing.otherProgramClosed && !app.page.dialInProgress;
}

}  // namespace tolvane
