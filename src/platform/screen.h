// What the core needs of the main window: the status indicator, the status
// pane, modal message boxes and posting a command to the window.
#pragma once

#include <string_view>

namespace tolvane {

// What the status indicator shows: one of its four radio buttons is marked.
enum class Indicator { Waiting, Ringing, Paging, Setup };

// Main window commands.
constexpr int kCmdSend = 100;
constexpr int kCmdClose = 101;
constexpr int kCmdResetModem = 102;
constexpr int kCmdSetup = 103;
constexpr int kCmdCallLog = 104;

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Stop, Exclamation };
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class Screen {
 public:
  virtual ~Screen() = default;
  // Marks the indicator's button for state and clears the other three.
  virtual void ShowState(Indicator state) = 0;
  // Appends text and CR LF to the status pane.
  virtual void AppendStatus(std::string_view text) = 0;
  // Modal; timers and port events keep being dispatched while it is open.
  // Returns IDOK, IDYES or IDNO.
  virtual int MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                         BoxIcon icon) = 0;
  // Queues a WM_COMMAND-style command to the main window; it runs once the
  // main loop gets to it.
  virtual void PostCommand(int id) = 0;
};

}  // namespace tolvane
