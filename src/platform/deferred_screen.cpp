/*
 * Attach sets the two fields that decide what becomes of a shown line, state or command: with
 * target_ set it is forwarded at once, with neither set it is kept, and with detached_ set it is
 * dropped. Lines, commands and the indicator wait in separate members, so a replay keeps the order
 * within each kind but not between them. MessageBox keeps nothing, since its caller needs an
 * answer at once.
 */
#include "platform/deferred_screen.h"

#include <cstdio>
#include <utility>

namespace tolvane {

DeferredScreen::DeferredScreen(std::function<void()> wanted) : wanted_(std::move(wanted)) {}

void DeferredScreen::Attach(Screen* target) {
  target_ = target;
  if (!target) {
    detached_ = true;
    lines_.clear();
    commands_.clear();
    state_.reset();
    return;
  }
  detached_ = false;
  // Moved out first: the target may call back into the program, which may
  // show more.
  std::vector<Line> lines = std::move(lines_);
  std::vector<Command> commands = std::move(commands_);
  const std::optional<Indicator> state = state_;
  lines_.clear();
  commands_.clear();
  state_.reset();
  // target_ is already set, so what the target shows from inside these calls reaches it ahead of
  // kept lines not yet replayed.
  if (state) target->ShowState(*state);
  for (const Line& line : lines) {
    if (line.call) {
      target->AppendCallStatus(line.text, *line.call);
    } else {
      target->AppendStatus(line.text);
    }
  }
  for (const Command command : commands) target->PostCommand(command);
}

void DeferredScreen::ShowState(Indicator state) {
  if (target_) return target_->ShowState(state);
  // A newer state replaces the kept one; only the last is replayed.
  if (!detached_) state_ = state;
}

bool DeferredScreen::ShowsIndicator() const { return target_ ? target_->ShowsIndicator() : true; }

void DeferredScreen::Keep(std::string_view text, std::optional<uint32_t> call) {
  if (detached_) return;
  // A full list loses its oldest tenth in one go, 2000 of 20000 lines, so the vector is not
  // shifted for every further line.
  if (lines_.size() >= kDeferredStatusMaxLines)
    lines_.erase(lines_.begin(), lines_.begin() + lines_.size() / 10);
  lines_.push_back({std::string(text), call});
}

void DeferredScreen::AppendStatus(std::string_view text) {
  if (target_) return target_->AppendStatus(text);
  Keep(text, std::nullopt);
}

void DeferredScreen::AppendCallStatus(std::string_view line, uint32_t call) {
  if (target_) return target_->AppendCallStatus(line, call);
  Keep(line, call);
}

BoxAnswer DeferredScreen::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                                     BoxIcon icon) {
  // wanted_ may call Attach, so target_ is tested again afterwards.
  if (!target_ && !detached_ && wanted_) wanted_();
  if (target_) return target_->MessageBox(text, caption, buttons, icon);
  // Nobody to ask: the text where a user may see it, and the answer that
  // changes nothing.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
}

void DeferredScreen::PostCommand(Command command) {
  if (target_) return target_->PostCommand(command);
  if (!detached_) commands_.push_back(command);
}

}  // namespace tolvane
