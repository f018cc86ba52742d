// The Screen of the program without a window: boxes and status lines as
// lines, the default answer of a question, commands run on the loop.
#include "service/service_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/virtual_loop.h"

namespace tolvane {
namespace {

// Drives ServiceScreen with a virtual loop and two callbacks: one receives posted commands, the
// other collects the text lines. Boxes, questions and status texts are flattened to one line
// apiece and return at once, with a level in front of boxes when that is switched on. Commands
// take another path: they wait in the loop until it runs. StderrIsJournal is tested apart, against
// the real standard error and a changed environment.
TEST(ServiceScreenTest, ABoxIsItsCaptionAndTextOnOneLine) {
  struct Case {
    const char* text;
    const char* caption;
    const char* line;
  };
  // A run of breaks and the blank before it shrink to one blank, and a break at the end vanishes.
  // An empty caption drops the colon too, while an empty text keeps it.
  const Case cases[] = {
      {"Could not open CallerID port.", "Error!", "Error!: Could not open CallerID port."},
      {"Error opening port (paging).\n\nCOM port is in use by another program.", "Error!",
       "Error!: Error opening port (paging). COM port is in use by another program."},
      {"one\r\ntwo\rthree\n", "Uh-Oh", "Uh-Oh: one two three"},
      {"Enumeration Error!", "", "Enumeration Error!"},
      {"ends with a blank \n\nnext", "X", "X: ends with a blank next"},
      {"", "Error!", "Error!: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BoxLine(c.text, c.caption), c.line);
  }
}

TEST(ServiceScreenTest, BoxesDoNotWaitAndAQuestionGetsItsDefaultAnswer) {
  test::VirtualLoop loop;
  std::vector<std::string> lines;
  ServiceScreen screen(loop, {}, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(screen.MessageBox("Could not open CallerID port.\n\nCOM2 is /dev/ttyS1: no such device.",
                              "Error!", BoxButtons::Ok, BoxIcon::None),
            BoxAnswer::Ok);
  EXPECT_EQ(screen.MessageBox("Erase the call log?", "Erase Log", BoxButtons::YesNo, BoxIcon::Exclamation),
            BoxAnswer::Yes);
  screen.AppendStatus("Modem Ready");
  screen.AppendStatus("two\r\nlines");
  // Adds no line: the expected list ends with the status before it.
  screen.ShowState(Indicator::Ringing);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Error!: Could not open CallerID port. COM2 is /dev/ttyS1: no such device.",
                       "Erase Log: Erase the call log?",
                       "Modem Ready",
                       "two lines",
                   }));
}

TEST(ServiceScreenTest, InTheJournalABoxCarriesItsLevelAndAStatusLineNone) {
  test::VirtualLoop loop;
  std::vector<std::string> lines;
  ServiceScreen screen(loop, {}, [&](std::string_view line) { lines.emplace_back(line); });
  // Off until set, as the test above sees no prefix. A Stop icon then gives <3>, None and
  // Exclamation give <4>.
  screen.SetSyslogLevels(true);
  screen.MessageBox("Error opening port (paging).", "Error!", BoxButtons::Ok, BoxIcon::Stop);
  screen.MessageBox("Could not open CallerID port.", "Error!", BoxButtons::Ok, BoxIcon::None);
  screen.MessageBox("too large", "Error!", BoxButtons::Ok, BoxIcon::Exclamation);
  screen.AppendStatus("Modem Ready");
  EXPECT_EQ(lines, (std::vector<std::string>{"<3>Error!: Error opening port (paging).",
                                             "<4>Error!: Could not open CallerID port.",
                                             "<4>Error!: too large", "Modem Ready"}));
}

TEST(ServiceScreenTest, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat st;
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  // The variable holds the device and inode of the journal's stream in decimal, so a value built
  // from fstat matches whatever standard error is in this run.
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const char* saved = std::getenv("JOURNAL_STREAM");
  // A copy, since setenv and unsetenv may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false}, {"1:2", false}, {"garbage", false}, {mine.c_str(), true}};
  for (const auto& [value, journal] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value) {
      setenv("JOURNAL_STREAM", value, 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(StderrIsJournal(), journal);
  }
  // Later tests in the process find the environment as it was; a variable that was unset is unset
  // again, not left empty.
  if (saved) {
    setenv("JOURNAL_STREAM", keep.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

TEST(ServiceScreenTest, PostedCommandsRunOnTheLoopInOrder) {
  test::VirtualLoop loop;
  std::vector<Command> commands;
  ServiceScreen screen(
      loop, [&](Command command) { commands.push_back(command); }, [](std::string_view) {});
  screen.PostCommand(Command::Setup);
  screen.PostCommand(Command::Close);
  // Posting only queues, so the handler is not entered from within PostCommand.
  EXPECT_TRUE(commands.empty());
  loop.RunPosted();
  EXPECT_EQ(commands, (std::vector<Command>{Command::Setup, Command::Close}));
}

}  // namespace
}  // namespace tolvane
