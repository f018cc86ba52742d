#include "window/ui/tray.h"

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/call_events.h"
#include "window/ui/status_notifier_item.h"

namespace tolvane {
namespace {

const char* const kProgramIcon = ":/images/tolvane-icon.png";
constexpr int kTrayIconSize = 64;

// The program's text is UTF-8.
QString FromText(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A filled mark with a white rim in the lower right corner: seen on light and
// dark panels alike. Round for a ring, square for a page, so the two differ
// for those who cannot tell red from blue.
QIcon Marked(const QColor& mark, bool round) {
  QPixmap pixmap = QIcon(QString::fromLatin1(kProgramIcon)).pixmap(kTrayIconSize, kTrayIconSize);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF at(kTrayIconSize * 0.5, kTrayIconSize * 0.5, kTrayIconSize * 0.46, kTrayIconSize * 0.46);
  p.setPen(QPen(Qt::white, kTrayIconSize / 16.0));
  p.setBrush(mark);
  if (round) {
    p.drawEllipse(at);
  } else {
    p.drawRect(at);
  }
  p.end();
  return QIcon(pixmap);
}

}  // namespace

CallTray::CallTray(Commands commands, QObject* parent) : QObject(parent), commands_(std::move(commands)) {
  icon_ = new QSystemTrayIcon(ShownIcon(Indicator::Setup), this);
  icon_->setToolTip(QStringLiteral("Tolvane"));
  menu_ = new QMenu;
  showHide_ = menu_->addAction(QStringLiteral("Hide"));
  connect(showHide_, &QAction::triggered, this, [this] {
    if (commands_.showOrHide) commands_.showOrHide();
  });
  menu_->addSeparator();
  recentEnd_ = menu_->addSeparator();
  menu_->addAction(QStringLiteral("Call &Log..."), this, [this] {
    if (commands_.callLog) commands_.callLog();
  });
  if (commands_.history) {
    menu_->addAction(QStringLiteral("Call &History..."), this, [this] { commands_.history(CallRecord{}); });
  }
  if (commands_.phoneBook) {
    menu_->addAction(QStringLiteral("&Phone Book..."), this, [this] { commands_.phoneBook(); });
  }
  if (commands_.notifyOnCalls) menu_->addAction(commands_.notifyOnCalls);
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("&Close"), this, [this] {
    if (commands_.close) commands_.close();
  });
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger && commands_.showOrHide) commands_.showOrHide();
  });
  RebuildRecent();
}

CallTray::~CallTray() {
  icon_->setContextMenu(nullptr);
  delete menu_;
}

bool CallTray::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon CallTray::StateIcon(Indicator state) {
  switch (state) {
    case Indicator::Ringing:
      return Marked(QColor(0xd0, 0x10, 0x10), true);
    case Indicator::Paging:
      return Marked(QColor(0x10, 0x50, 0xd0), false);
    case Indicator::Waiting:
    case Indicator::Setup:
      break;
  }
  return QIcon(QString::fromLatin1(kProgramIcon));
}

void CallTray::Listen(CallEvents& events) {
  // The line the status pane shows: a named number by its name.
  events.onCall.push_back([this](const CallRecord& call) { AddCall(call); });
}

void CallTray::Show() {
  // Our own item where a status-notifier watcher runs: it can ask for
  // attention while the line rings, which QSystemTrayIcon cannot.
  if (!item_ && StatusNotifierItem::WatcherRuns()) {
    item_ = new StatusNotifierItem(
        menu_,
        [this] {
          if (commands_.showOrHide) commands_.showOrHide();
        },
        this);
    item_->SetIcon(ShownIcon(state_));
    item_->SetToolTip(icon_->toolTip());
    item_->SetAttention(state_ == Indicator::Ringing);
    if (!item_->Publish()) {
      delete item_;
      item_ = nullptr;
    }
  }
  if (item_) return;
  icon_->setContextMenu(menu_);
  icon_->show();
}

bool CallTray::visible() const { return item_ != nullptr || icon_->isVisible(); }

void CallTray::SetState(Indicator state) {
  // The poll marks a state every half second; the icon changes only when
  // the state does.
  const bool marked = state == Indicator::Ringing || state == Indicator::Paging;
  const bool wasMarked = state_ == Indicator::Ringing || state_ == Indicator::Paging;
  if (state == state_ || (!marked && !wasMarked)) {
    state_ = state;
    return;
  }
  state_ = state;
  const QIcon& icon = ShownIcon(state);
  icon_->setIcon(icon);
  if (item_) {
    item_->SetIcon(icon);
    item_->SetAttention(state == Indicator::Ringing);
  }
}

const QIcon& CallTray::ShownIcon(Indicator state) {
  QIcon& icon = state == Indicator::Ringing  ? ringingIcon_
                : state == Indicator::Paging ? pagingIcon_
                                             : plainIcon_;
  if (icon.isNull()) icon = StateIcon(state);
  return icon;
}

void CallTray::SetWindowShown(bool shown) {
  showHide_->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void CallTray::AddCall(const std::string& reportLine) {
  CallRecord call;
  call.statusLine = reportLine;
  AddCall(call);
}

void CallTray::AddCall(const CallRecord& call) {
  recent_.push_front(ShownLine(call));
  recentCalls_.push_front(call);
  while (recent_.size() > static_cast<std::size_t>(kTrayRecentCalls)) {
    recent_.pop_back();
    recentCalls_.pop_back();
  }
  icon_->setToolTip(FromText(ShownLine(call)));
  if (item_) item_->SetToolTip(icon_->toolTip());
  RebuildRecent();
}

void CallTray::RebuildRecent() {
  for (QAction* a : recentActions_) {
    menu_->removeAction(a);
    delete a;
  }
  recentActions_.clear();
  if (recent_.empty()) {
    auto* none = new QAction(QStringLiteral("No calls yet"), menu_);
    none->setEnabled(false);
    menu_->insertAction(recentEnd_, none);
    recentActions_.push_back(none);
    return;
  }
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    // A call's line is data: an '&' in a name is shown, not taken for a key.
    auto* a = new QAction(FromText(recent_[i]).replace(u'&', QStringLiteral("&&")), menu_);
    // Picking a call shows it in the history; without one, the window
    // comes with its status pane.
    connect(a, &QAction::triggered, this, [this, call = recentCalls_[i]] {
      if (commands_.history && call.takenAt != 0) {
        commands_.history(call);
      } else if (commands_.show) {
        commands_.show();
      }
    });
    menu_->insertAction(recentEnd_, a);
    recentActions_.push_back(a);
  }
}

}  // namespace tolvane
