// Sounds from the resources through Qt Multimedia. A machine without an audio
// device, or a build without the sound, is silent: nothing here blocks, waits
// for a device or fails loudly.
#include "platform/ui/sound.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <map>
#include <memory>

namespace tolvane {
namespace {

// ":/sounds/x.wav" and "qrc:/sounds/x.wav" both name the resource.
QString ResourceFile(const QString& path) {
  if (path.startsWith(QLatin1String("qrc:"))) return path.mid(3);
  return path;
}

class QtSound final : public Sound {
 public:
  bool PlayNoStop(const QString& resourcePath) override {
    const QString file = ResourceFile(resourcePath);
    if (!file.startsWith(u':') || !QFile::exists(file)) return false;
    // A sound still loading has been asked to play and counts as playing.
    for (const auto& [path, effect] : effects_) {
      if (effect->isPlaying() || effect->status() == QSoundEffect::Loading) return false;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) return false;
    auto& effect = effects_[file];
    if (!effect) {
      effect = std::make_unique<QSoundEffect>();
      effect->setSource(QUrl(QStringLiteral("qrc") + file));
    }
    if (effect->status() == QSoundEffect::Error) return false;
    effect->play();
    return true;
  }

 private:
  std::map<QString, std::unique_ptr<QSoundEffect>> effects_;
};

}  // namespace

Sound& SystemSound() {
  // Made on first use, after the application object exists, and kept for the
  // whole run so that a sound plays to its end.
  static QtSound* sound = new QtSound;
  return *sound;
}

}  // namespace tolvane
