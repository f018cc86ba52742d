#include "service/service_screen.h"

#include <unistd.h>

#include <utility>

#include "platform/event_loop.h"

namespace tolvane {

namespace {

void WriteToStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write per line, so that lines from the program and from the programs
  // it runs (which share standard error) do not cut into one another.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string BoxLine(std::string_view text, std::string_view caption) {
  std::string line(caption);
  if (!line.empty()) line += ": ";
  bool breakPending = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      breakPending = true;
      continue;
    }
    if (breakPending && !line.empty() && line.back() != ' ') line += ' ';
    breakPending = false;
    line += c;
  }
  return line;
}

ServiceScreen::ServiceScreen(EventLoop& loop, std::function<void(int id)> onCommand,
                             std::function<void(std::string_view line)> write)
    : loop_(loop), onCommand_(std::move(onCommand)), write_(write ? std::move(write) : WriteToStderr) {}

void ServiceScreen::AppendStatus(std::string_view text) {
  // A status text with line breaks in it stays one line of the journal.
  write_(BoxLine(text, ""));
}

int ServiceScreen::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                              BoxIcon icon) {
  write_(BoxLine(text, caption));
  return buttons == BoxButtons::YesNo ? IDYES : IDOK;
}

void ServiceScreen::PostCommand(int id) {
  loop_.Post([this, id] {
    if (onCommand_) onCommand_(id);
  });
}

}  // namespace tolvane
