// The desktop's sound for the About box's beeper and for calls, through
// libcanberra on ALSA's null device, which takes every sample and plays them
// nowhere, so the test is the same with and without a sound card.
#include "platform/ui/sound.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QByteArray>
#include <optional>
#include <string>

namespace tolvane {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = std::string(old);
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CanberraSoundTest, PlaysTheBeeperAndTheCallSoundOnTheNullDevice) {
  const ScopedEnv driver("CANBERRA_DRIVER", "alsa");
  const ScopedEnv device("CANBERRA_DEVICE", "null");
  const ScopedEnv data("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  auto sound = MakeCanberraSound();
  EXPECT_TRUE(sound->PlayNoStop(":/sounds/beeper.wav"));
  EXPECT_TRUE(sound->PlayThemeSound(kIncomingCallSound));
  // A resource that is not there, or a sound the theme does not have, plays
  // nothing.
  EXPECT_FALSE(sound->PlayNoStop(":/sounds/no-such-sound.wav"));
  EXPECT_FALSE(sound->PlayNoStop("/usr/share/sounds/not-a-resource.wav"));
  EXPECT_FALSE(sound->PlayThemeSound("tolvane-no-such-event"));
  EXPECT_FALSE(sound->PlayThemeSound(""));
}

// A device that cannot be opened leaves the program silent: no sound starts,
// and asking again stays quiet.
TEST(CanberraSoundTest, SilentWithoutAnAudioDevice) {
  const ScopedEnv driver("CANBERRA_DRIVER", "alsa");
  const ScopedEnv device("CANBERRA_DEVICE", "tolvane_no_such_device");
  auto sound = MakeCanberraSound();
  EXPECT_FALSE(sound->PlayNoStop(":/sounds/beeper.wav"));
  EXPECT_FALSE(sound->PlayNoStop(":/sounds/beeper.wav"));
  EXPECT_FALSE(sound->PlayThemeSound(kIncomingCallSound));
}

// The program's own player: never blocks or fails loudly, headless or not; a
// missing resource plays nothing; while the beeper plays, a second one is refused.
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
