// A sound that plays nothing: it remembers what it was asked, and answers as
// a sound that is still playing does. Header-only, so that the support
// library itself links no Qt.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "platform/ui/sound.h"

namespace tolvane::test {

class FakeSound final : public Sound {
 public:
  bool PlayNoStop(const QString& resourcePath) override {
    asked.push_back(resourcePath);
    const bool started = !playing;
    playing = true;
    return started;
  }
  bool PlayThemeSound(const char* eventId) override {
    themeSounds.emplace_back(eventId ? eventId : "");
    return true;
  }
  std::vector<QString> asked;
  std::vector<std::string> themeSounds;
  bool playing = false;
};

}  // namespace tolvane::test
