/*
 * Turns status lines and boxes into single lines and hands each to one write function, standard
 * error unless the constructor was given another. Both kinds pass through BoxLine, which removes
 * the line breaks of the text; a box may then get a syslog level in front and is answered at once.
 * Commands go another way: they are posted to the event loop, and the handler runs from there.
 */
#include "service/service_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    // A partial write goes on where it stopped; an error or a zero return drops the rest of the
    // line, so the loop cannot spin.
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
    // A break is only remembered until the next ordinary character, so "a\r\n\nb" gives "a b" and
    // breaks at the end add nothing.
    if (breakPending && !line.empty() && line.back() != ' ') line += ' ';
    breakPending = false;
    line += c;
  }
  return line;
}

ServiceScreen::ServiceScreen(EventLoop& loop, std::function<void(Command command)> onCommand,
                             std::function<void(std::string_view line)> write)
    : loop_(loop), onCommand_(std::move(onCommand)), write_(write ? std::move(write) : WriteToStderr) {}

void ServiceScreen::AppendStatus(std::string_view text) {
  // A status text with line breaks in it stays one line of the journal.
  write_(BoxLine(text, ""));
}

BoxAnswer ServiceScreen::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                                    BoxIcon icon) {
  std::string line = BoxLine(text, caption);
  if (syslogLevels_) line.insert(0, icon == BoxIcon::Stop ? "<3>" : "<4>");
  write_(line);
  return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

void ServiceScreen::PostCommand(Command command) {
  loop_.Post([this, command] {
    if (onCommand_) onCommand_(command);
  });
}

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  // Both numbers must match: the variable is inherited, so it can be set while standard error has
  // been redirected elsewhere.
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace tolvane
