// The program's loop inside every loop Qt runs, a modal box's or a dialog's
// included: Qt watches the loop's one descriptor, and each time before Qt
// waits the loop says whether work was posted and when its next delayed work
// is due, for one Qt timer that is started again only when that time moved.
// Made once QApplication exists; the loop outlives it.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

namespace tolvane {

class EpollLoop;

class LoopInQt {
 public:
  explicit LoopInQt(EpollLoop& loop);
  LoopInQt(const LoopInQt&) = delete;
  LoopInQt& operator=(const LoopInQt&) = delete;

 private:
  void Prepare();

  EpollLoop& loop_;
  QSocketNotifier notifier_;
  QTimer due_;
  std::chrono::steady_clock::time_point armedFor_{};
};

}  // namespace tolvane
