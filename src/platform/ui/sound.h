// Playing a sound from the program's resources. Silent where there is no
// audio device or the resource is missing.
#pragma once

#include <QString>

namespace tolvane {

class Sound {
 public:
  virtual ~Sound() = default;
  // Asynchronous; when a sound is already playing, plays nothing (it is not
  // cut off). Returns whether playing started.
  virtual bool PlayNoStop(const QString& resourcePath) = 0;
};

// The real one (Qt Multimedia). Lives for the whole run.
Sound& SystemSound();

}  // namespace tolvane
