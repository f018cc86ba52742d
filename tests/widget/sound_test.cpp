// The desktop's sound for the About box's beeper.
#include "platform/ui/sound.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// The real sound: never blocks or fails loudly, headless or not; a missing
// resource plays nothing; while the beeper plays, a second one is refused.
TEST(SystemSoundTest, SilentWhenMissingAndNoStopWhilePlaying) {
  EXPECT_FALSE(SystemSound().PlayNoStop(":/sounds/no-such-sound.wav"));
  EXPECT_FALSE(SystemSound().PlayNoStop("qrc:/sounds/no-such-sound.wav"));
  const bool started = SystemSound().PlayNoStop(":/sounds/beeper.wav");
  if (started) {
    EXPECT_FALSE(SystemSound().PlayNoStop("qrc:/sounds/beeper.wav"));
  }
}

}  // namespace
}  // namespace tolvane
