#include "window/ui/tray.h"

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/call_events.h"

namespace tolvane {
namespace {

const char* const kProgramIcon = ":/images/tolvane-icon.png";
constexpr int kTrayIconSize = 64;

// The program's text is UTF-8.
QString FromText(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QIcon Marked(const QColor& mark) {
  QPixmap pixmap = QIcon(QString::fromLatin1(kProgramIcon)).pixmap(kTrayIconSize, kTrayIconSize);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A filled dot with a white rim in the lower right corner: seen on light and
  // dark panels alike.
  const QRectF dot(kTrayIconSize * 0.5, kTrayIconSize * 0.5, kTrayIconSize * 0.46, kTrayIconSize * 0.46);
  p.setPen(QPen(Qt::white, kTrayIconSize / 16.0));
  p.setBrush(mark);
  p.drawEllipse(dot);
  p.end();
  return QIcon(pixmap);
}

}  // namespace

CallTray::CallTray(Commands commands, QObject* parent) : QObject(parent), commands_(std::move(commands)) {
  icon_ = new QSystemTrayIcon(StateIcon(Indicator::Setup), this);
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
  if (commands_.notifyOnCalls) menu_->addAction(commands_.notifyOnCalls);
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("&Close"), this, [this] {
    if (commands_.close) commands_.close();
  });
  icon_->setContextMenu(menu_);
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
      return Marked(QColor(0xd0, 0x10, 0x10));
    case Indicator::Paging:
      return Marked(QColor(0x10, 0x50, 0xd0));
    case Indicator::Waiting:
    case Indicator::Setup:
      break;
  }
  return QIcon(QString::fromLatin1(kProgramIcon));
}

void CallTray::Listen(CallEvents& events) {
  // The line the status pane shows: a named number by its name.
  events.onCall.push_back([this](const CallRecord& call) { AddCall(ShownLine(call)); });
}

void CallTray::Show() { icon_->show(); }

bool CallTray::visible() const { return icon_->isVisible(); }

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
  icon_->setIcon(StateIcon(state));
}

void CallTray::SetWindowShown(bool shown) {
  showHide_->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void CallTray::AddCall(const std::string& reportLine) {
  recent_.push_front(reportLine);
  while (recent_.size() > static_cast<std::size_t>(kTrayRecentCalls)) recent_.pop_back();
  icon_->setToolTip(FromText(reportLine));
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
  for (const std::string& line : recent_) {
    // A call's line is data: an '&' in a name is shown, not taken for a key.
    auto* a = new QAction(FromText(line).replace(u'&', QStringLiteral("&&")), menu_);
    // Picking a call brings the window with its status pane.
    connect(a, &QAction::triggered, this, [this] {
      if (commands_.show) commands_.show();
    });
    menu_->insertAction(recentEnd_, a);
    recentActions_.push_back(a);
  }
}

}  // namespace tolvane
