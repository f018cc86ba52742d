// The desktop's sound for the About box's beeper and for calls, through
// libcanberra on ALSA's null device, which takes every sample and plays them
// nowhere, so the test is the same with and without a sound card.
#include "platform/ui/sound.h"

#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <QByteArray>
#include <cstring>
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

// Whether libcanberra's ALSA driver module is mapped in this process.
bool AlsaDriverLoaded() {
  bool found = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        const char* slash = name ? std::strrchr(name, '/') : nullptr;
        if (slash && std::strcmp(slash + 1, "libcanberra-alsa.so") == 0) *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// The ALSA driver's player thread still runs through the driver's code after
// it has told libcanberra that its sound is done; a player destroyed then
// must leave the driver loaded, or that thread crashes the program a moment
// later.
TEST(CanberraSoundTest, ADestroyedPlayerLeavesItsDriverLoadedForItsPlayerThreads) {
  const ScopedEnv driver("CANBERRA_DRIVER", "alsa");
  const ScopedEnv device("CANBERRA_DEVICE", "null");
  auto sound = MakeCanberraSound();
  ASSERT_TRUE(sound->PlayNoStop(":/sounds/beeper.wav"));
  ASSERT_TRUE(AlsaDriverLoaded());
  sound.reset();
  EXPECT_TRUE(AlsaDriverLoaded());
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
