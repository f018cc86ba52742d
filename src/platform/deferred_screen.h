// A screen for the time before the real one exists: the window's program
// opens the Caller ID modem and starts its servers first, and loads its
// window only then. What the core shows meanwhile (status lines, the
// indicator's mark, posted commands) is kept, and handed to the real screen,
// in order, when it is attached; from then on everything goes straight to
// it. A message box cannot wait: it asks for the real screen first (the
// window is loaded for it), and where there is still none, its text goes to
// standard error and it is answered Ok, or No.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace tolvane {

// Status lines kept at most before the screen attaches; the oldest go first.
constexpr std::size_t kDeferredStatusMaxLines = 20000;

class DeferredScreen final : public Screen {
 public:
  // wanted: called when a message box needs the real screen and none is
  // attached; it may attach one.
  explicit DeferredScreen(std::function<void()> wanted = {});

  // Hands what was kept to target and forwards to it from now on. nullptr
  // (at shutdown, before the real screen goes) drops whatever comes after.
  void Attach(Screen* target);
  bool attached() const { return target_ != nullptr; }

  void ShowState(Indicator state) override;
  bool ShowsIndicator() const override;
  void AppendStatus(std::string_view text) override;
  void AppendCallStatus(std::string_view line, uint32_t call) override;
  BoxAnswer MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                       BoxIcon icon) override;
  void PostCommand(Command command) override;

 private:
  struct Line {
    std::string text;
    std::optional<uint32_t> call;
  };
  void Keep(std::string_view text, std::optional<uint32_t> call);

  std::function<void()> wanted_;
  Screen* target_ = nullptr;
  bool detached_ = false;  // attached once and let go: nothing is kept any more
  std::vector<Line> lines_;
  std::optional<Indicator> state_;
  std::vector<Command> commands_;
};

}  // namespace tolvane
