// Playing a sound: the program's own from its resources, or one of the
// desktop's sound theme by its event name. Through libcanberra, so no media
// framework is loaded for two short sounds. Silent where there is no audio
// device, no sound of that name or no such resource: nothing here blocks,
// waits for a device or prints.
#pragma once

#include <QString>
#include <memory>

namespace tolvane {

// The freedesktop sound theme's name for a ringing telephone.
constexpr const char* kIncomingCallSound = "phone-incoming-call";

class Sound {
 public:
  virtual ~Sound() = default;
  // Asynchronous; when a sound is already playing, plays nothing (it is not
  // cut off). Returns whether playing started.
  virtual bool PlayNoStop(const QString& resourcePath) = 0;
  // The sound theme's sound for eventId, asynchronous. Returns whether
  // playing started.
  virtual bool PlayThemeSound(const char* eventId) = 0;
};

// The real one. Lives for the whole run.
Sound& SystemSound();
// A sound of its own, on the device that libcanberra picks then (its
// CANBERRA_DRIVER and CANBERRA_DEVICE are read when it first plays).
std::unique_ptr<Sound> MakeCanberraSound();

}  // namespace tolvane
