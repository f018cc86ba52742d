// The screen of the window's program before its window exists: what it is
// given waits, in order, for the window, and a message box asks for the
// window first.
#include "platform/deferred_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// Everything it is given, in order, as one line each.
class RecordingScreen final : public Screen {
 public:
  void ShowState(Indicator state) override {
    seen.push_back("state " + std::to_string(static_cast<int>(state)));
  }
  void AppendStatus(std::string_view text) override { seen.push_back("line " + std::string(text)); }
  void AppendCallStatus(std::string_view line, uint32_t call) override {
    seen.push_back("call " + std::to_string(call) + " " + std::string(line));
  }
  BoxAnswer MessageBox(std::string_view text, std::string_view, BoxButtons, BoxIcon) override {
    seen.push_back("box " + std::string(text));
    return answer;
  }
  void PostCommand(Command command) override {
    seen.push_back("command " + std::to_string(static_cast<int>(command)));
  }
  bool ShowsIndicator() const override { return showsIndicator; }

  std::vector<std::string> seen;
  BoxAnswer answer = BoxAnswer::Yes;
  bool showsIndicator = false;
};

TEST(DeferredScreenTest, KeepsWhatComesBeforeTheWindowAndHandsItOverInOrder) {
  DeferredScreen screen;
  screen.ShowState(Indicator::Ringing);
  screen.AppendStatus("first");
  screen.ShowState(Indicator::Waiting);
  screen.AppendCallStatus("a call", 7);
  screen.PostCommand(Command::Setup);
  screen.AppendStatus("last");
  EXPECT_TRUE(screen.ShowsIndicator());
  RecordingScreen window;
  screen.Attach(&window);
  EXPECT_EQ(window.seen,
            (std::vector<std::string>{"state 0", "line first", "call 7 a call", "line last", "command 3"}));
  // From now on straight through.
  window.seen.clear();
  screen.AppendStatus("now");
  screen.ShowState(Indicator::Paging);
  screen.PostCommand(Command::ResetModem);
  EXPECT_EQ(window.seen, (std::vector<std::string>{"line now", "state 2", "command 2"}));
  EXPECT_FALSE(screen.ShowsIndicator());
}

TEST(DeferredScreenTest, AMessageBoxLoadsTheWindowFirst) {
  RecordingScreen window;
  DeferredScreen* self = nullptr;
  int asked = 0;
  DeferredScreen screen([&] {
    ++asked;
    self->Attach(&window);
  });
  self = &screen;
  screen.AppendStatus("before");
  EXPECT_EQ(screen.MessageBox("no port", "Tolvane", BoxButtons::YesNo, BoxIcon::Stop), BoxAnswer::Yes);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(window.seen, (std::vector<std::string>{"line before", "box no port"}));
  screen.MessageBox("again", "Tolvane", BoxButtons::Ok, BoxIcon::None);
  EXPECT_EQ(asked, 1);
}

// Without a window to show it on (the module would not load), a box changes
// nothing: Ok, or No to a question.
TEST(DeferredScreenTest, ABoxWithoutAWindowIsAnsweredWithWhatChangesNothing) {
  int asked = 0;
  DeferredScreen screen([&] { ++asked; });
  EXPECT_EQ(screen.MessageBox("q", "c", BoxButtons::YesNo, BoxIcon::None), BoxAnswer::No);
  EXPECT_EQ(screen.MessageBox("t", "c", BoxButtons::Ok, BoxIcon::Stop), BoxAnswer::Ok);
  EXPECT_EQ(asked, 2);
}

TEST(DeferredScreenTest, AfterTheWindowIsLetGoNothingIsKeptOrAskedFor) {
  int asked = 0;
  DeferredScreen screen([&] { ++asked; });
  RecordingScreen window;
  screen.Attach(&window);
  screen.Attach(nullptr);
  screen.AppendStatus("late");
  screen.PostCommand(Command::Close);
  EXPECT_EQ(screen.MessageBox("late box", "c", BoxButtons::Ok, BoxIcon::None), BoxAnswer::Ok);
  EXPECT_EQ(asked, 0);
  screen.Attach(&window);
  EXPECT_TRUE(window.seen.empty());
}

TEST(DeferredScreenTest, KeepsTheNewestLinesWithinItsBound) {
  DeferredScreen screen;
  for (std::size_t i = 0; i < kDeferredStatusMaxLines + 5; ++i) screen.AppendStatus(std::to_string(i));
  RecordingScreen window;
  screen.Attach(&window);
  ASSERT_LE(window.seen.size(), kDeferredStatusMaxLines);
  ASSERT_FALSE(window.seen.empty());
  EXPECT_EQ(window.seen.back(), "line " + std::to_string(kDeferredStatusMaxLines + 4));
  // Oldest first, none missing after the first kept.
  const std::size_t first = std::stoul(window.seen.front().substr(5));
  EXPECT_EQ(first + window.seen.size(), kDeferredStatusMaxLines + 5);
}

}  // namespace
}  // namespace tolvane
