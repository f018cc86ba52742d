// Sounds through libcanberra, loaded at the first sound rather than linked:
// a window that never plays one does not load it and its output drivers. It
// plays files, not memory: a resource is copied once into a private
// temporary file that lives as long as the player, and played from there.
#include "platform/ui/sound.h"

#include <canberra.h>
#include <dlfcn.h>
#include <link.h>

#include <QFile>
#include <QTemporaryFile>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// ":/sounds/x.wav" and "qrc:/sounds/x.wav" both name the resource.
QString ResourceFile(const QString& path) {
  if (path.startsWith(QLatin1String("qrc:"))) return path.mid(3);
  return path;
}

// ALSA, which libcanberra plays through, prints its configuration errors on
// stderr: a machine without a sound card would get a screenful at the first
// sound. Its messages go nowhere; a failed open is all the program needs.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
  if (set) set(IgnoreAlsaMessage);
  // Kept loaded: libcanberra's ALSA driver uses this same library.
}

// libcanberra loads its output driver as a module and unloads it when the
// context is destroyed. Its ALSA driver plays each sound on a thread of its
// own, which tells the context it is done and then still has to return
// through the module's code: a context destroyed just after a sound (or while
// one plays) unloads the module under that thread, and the process crashes a
// moment later. The drivers loaded by then are kept loaded for the whole run.
int NoteDriver(dl_phdr_info* info, size_t, void* names) {
  const char* name = info->dlpi_name;
  if (!name || !*name) return 0;
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  if (std::strncmp(base, "libcanberra-", 12) == 0)
    static_cast<std::vector<std::string>*>(names)->push_back(name);
  return 0;
}

// Opened again after the walk over the loaded objects, not during it: the
// walk holds the loader's lock.
void KeepDriversLoaded() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(NoteDriver, &names);
  for (const auto& name : names) ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The functions of libcanberra the player uses, from the library loaded at
// the first sound (and kept loaded); nullptr when it cannot be loaded.
struct Canberra {
  int (*create)(ca_context**);
  int (*destroy)(ca_context*);
  int (*open)(ca_context*);
  int (*changeProps)(ca_context*, ...);
  int (*play)(ca_context*, uint32_t, ...);
  int (*playing)(ca_context*, uint32_t, int*);
};

const Canberra* LoadCanberra() {
  static const Canberra* loaded = []() -> const Canberra* {
    void* lib = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Canberra c;
    c.create = reinterpret_cast<decltype(c.create)>(::dlsym(lib, "ca_context_create"));
    c.destroy = reinterpret_cast<decltype(c.destroy)>(::dlsym(lib, "ca_context_destroy"));
    c.open = reinterpret_cast<decltype(c.open)>(::dlsym(lib, "ca_context_open"));
    c.changeProps = reinterpret_cast<decltype(c.changeProps)>(::dlsym(lib, "ca_context_change_props"));
    c.play = reinterpret_cast<decltype(c.play)>(::dlsym(lib, "ca_context_play"));
    c.playing = reinterpret_cast<decltype(c.playing)>(::dlsym(lib, "ca_context_playing"));
    if (!c.create || !c.destroy || !c.open || !c.changeProps || !c.play || !c.playing) return nullptr;
    return &c;
  }();
  return loaded;
}

constexpr uint32_t kResourceSoundId = 1;
constexpr uint32_t kThemeSoundId = 2;

class CanberraSound final : public Sound {
 public:
  ~CanberraSound() override {
    if (context_) ca_->destroy(context_);
  }

  bool PlayNoStop(const QString& resourcePath) override {
    const QString resource = ResourceFile(resourcePath);
    if (!resource.startsWith(u':') || !QFile::exists(resource)) return false;
    if (!Open()) return false;
    int playing = 0;
    if (ca_->playing(context_, kResourceSoundId, &playing) == CA_SUCCESS && playing) return false;
    const QString file = FileOf(resource);
    if (file.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(file);
    return ca_->play(context_, kResourceSoundId, CA_PROP_MEDIA_FILENAME, path.constData(), CA_PROP_MEDIA_ROLE,
                     "event", CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr) == CA_SUCCESS;
  }

  bool PlayThemeSound(const char* eventId) override {
    if (!eventId || !*eventId || !Open()) return false;
    return ca_->play(context_, kThemeSoundId, CA_PROP_EVENT_ID, eventId, CA_PROP_MEDIA_ROLE, "event",
                     nullptr) == CA_SUCCESS;
  }

 private:
  // Made on first use; a failure is remembered, so a machine without sound
  // does not try again at every call.
  bool Open() {
    if (context_) return true;
    if (failed_) return false;
    ca_ = LoadCanberra();
    if (!ca_) {
      failed_ = true;
      return false;
    }
    QuietAlsa();
    if (ca_->create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      failed_ = true;
      return false;
    }
    ca_->changeProps(context_, CA_PROP_APPLICATION_NAME, "Tolvane", CA_PROP_APPLICATION_ID,
                     "org.tolvane.tolvane", CA_PROP_APPLICATION_ICON_NAME, "tolvane", nullptr);
    if (ca_->open(context_) != CA_SUCCESS) {
      ca_->destroy(context_);
      context_ = nullptr;
      failed_ = true;
      return false;
    }
    KeepDriversLoaded();
    return true;
  }

  QString FileOf(const QString& resource) {
    auto& file = files_[resource];
    if (file) return file->fileName();
    QFile in(resource);
    auto out = std::make_unique<QTemporaryFile>();
    if (!in.open(QIODevice::ReadOnly) || !out->open() || out->write(in.readAll()) != in.size() ||
        !out->flush())
      return {};
    file = std::move(out);
    return file->fileName();
  }

  const Canberra* ca_ = nullptr;
  ca_context* context_ = nullptr;
  bool failed_ = false;
  std::map<QString, std::unique_ptr<QTemporaryFile>> files_;
};

}  // namespace

std::unique_ptr<Sound> MakeCanberraSound() { return std::make_unique<CanberraSound>(); }

Sound& SystemSound() {
  // Kept for the whole run, so that a sound plays to its end.
  static Sound* sound = MakeCanberraSound().release();
  return *sound;
}

}  // namespace tolvane
