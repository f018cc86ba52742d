// What the core needs of the main window: the status indicator, the status
// pane, modal message boxes and posting a command to the window.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

// What the status indicator shows: one of its four radio buttons is marked.
enum class Indicator { Waiting, Ringing, Paging, Setup };

// What the window's buttons do, as a command the core can post.
enum class Command { Send, Close, ResetModem, Setup, CallLog };

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Stop, Exclamation };
// The button that closed a message box.
enum class BoxAnswer { Ok, Yes, No };

class Screen {
 public:
  virtual ~Screen() = default;
  // Marks the indicator's button for state and clears the other three.
  virtual void ShowState(Indicator state) = 0;
  // Whether the indicator is shown at all: a mark nobody sees needs no tick
  // of the poll to go again.
  virtual bool ShowsIndicator() const { return true; }
  // Appends text and CR LF to the status pane.
  virtual void AppendStatus(std::string_view text) = 0;
  // Appends the line of a taken call: the call's serial (CallRecord::serial)
  // lets a pane that keeps its lines know which call one shows.
  virtual void AppendCallStatus(std::string_view line, uint32_t call) {
    (void)call;
    AppendStatus(line);
  }
  // Modal; timers and port events keep being dispatched while it is open.
  virtual BoxAnswer MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                               BoxIcon icon) = 0;
  // Queues a command to the main window, as its button would; it runs once
  // the main loop gets to it.
  virtual void PostCommand(Command command) = 0;
};

}  // namespace tolvane
