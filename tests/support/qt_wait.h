// Waiting in widget tests: running the Qt loop until a condition holds, and
// closing the modal window that something opens. Header-only, so that the
// support library itself links no Qt.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

namespace tolvane::test {

// Runs the loop until pred() holds; false after timeoutMs. Waits on the
// condition, never a fixed time.
inline bool SpinUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// While fn runs (it opens something modal), notes the title of the modal
// window that appears and closes it. Returns that title, or "" when no modal
// window appeared.
inline std::string ModalOpenedBy(const std::function<void()>& fn) {
  std::string seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m) return;
    seen = m->windowTitle().toStdString();
    if (auto* d = qobject_cast<QDialog*>(m)) {
      d->done(QDialog::Rejected);  // also for a dialog that only its OK closes
    } else {
      m->close();
    }
  });
  poll.start();
  fn();
  poll.stop();
  return seen;
}

// While fn runs (it opens something modal), hands the first modal window
// that appears, other than the one active before, to act (which closes it).
// Returns whether one appeared.
inline bool WithModalOpenedBy(const std::function<void()>& fn, const std::function<void(QWidget*)>& act) {
  QWidget* before = QApplication::activeModalWidget();
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m == before || seen) return;
    seen = true;
    act(m);
  });
  poll.start();
  fn();
  poll.stop();
  return seen;
}

}  // namespace tolvane::test
