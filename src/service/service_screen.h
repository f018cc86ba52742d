// The Screen of the program without a window (tolvane --headless): every
// status pane line and every box is one line on standard error, which the
// journal keeps when the program runs as a systemd service. A box does not
// wait: it is its line, and a question gets its default answer (Yes, the
// default button of the window's questions). The indicator shows nothing.
// Commands the core posts to the window go to the handler given, on the
// loop. Where standard error is the journal, a box's line starts with its
// syslog level ("<3>" for a Stop box, "<4>" for the others), which the
// journal takes off and keeps as the line's priority, so that
// `journalctl -p warning` shows the boxes alone. Nothing here fails; a line
// that cannot be written is lost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace tolvane {

class EventLoop;

// A box as its line: "<caption>: <text>", the text's line breaks each made
// one blank, as the window's pane shows a box that repeats.
std::string BoxLine(std::string_view text, std::string_view caption);

class ServiceScreen final : public Screen {
 public:
  // write takes one line without its line end (the default writes it to
  // standard error with LF).
  ServiceScreen(EventLoop& loop, std::function<void(Command command)> onCommand,
                std::function<void(std::string_view line)> write = {});

  // Whether box lines carry their syslog level (off at first).
  void SetSyslogLevels(bool on) { syslogLevels_ = on; }

  void ShowState(Indicator state) override {}
  bool ShowsIndicator() const override { return false; }
  void AppendStatus(std::string_view text) override;
  BoxAnswer MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void PostCommand(Command command) override;

 private:
  EventLoop& loop_;
  std::function<void(Command command)> onCommand_;
  std::function<void(std::string_view line)> write_;
  bool syslogLevels_ = false;
};

// Whether standard error is a stream of the journal (systemd says so in
// JOURNAL_STREAM, as the device and inode of that stream).
bool StderrIsJournal();

}  // namespace tolvane
