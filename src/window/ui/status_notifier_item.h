// The tray's item as the desktop's status-notifier host reads it over the
// session bus: the org.kde.StatusNotifierItem object (icon, tooltip, status,
// a click) at /StatusNotifierItem and its menu as a com.canonical.dbusmenu
// object at /MenuBar, read live from a QMenu. Published only where a
// status-notifier watcher runs; where none does, the tray falls back to
// QSystemTrayIcon. Unlike that, the item can ask for attention: its Status is
// "NeedsAttention" while SetAttention(true) holds.
#pragma once

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QAction;
class QMenu;

namespace tolvane {

class StatusNotifierAdaptor;
class DBusMenuAdaptor;

// One icon image: ARGB32 pixels, each in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
using SniPixmaps = QList<SniPixmap>;

struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

// A menu item and the items under it, as GetLayout returns them.
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};

struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuRemovedProperties {
  int id = 0;
  QStringList names;
};
using DBusMenuRemovedPropertiesList = QList<DBusMenuRemovedProperties>;

struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

class StatusNotifierItem final : public QObject {
 public:
  // activate: a click on the item.
  StatusNotifierItem(QMenu* menu, std::function<void()> activate, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Whether a status-notifier watcher runs on the session bus.
  static bool WatcherRuns();
  // Exports the item and registers it with the watcher (again, whenever a
  // watcher starts anew). False, with nothing left exported, where the bus
  // or the item's name cannot be had.
  bool Publish();
  bool published() const { return published_; }

  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);
  void SetAttention(bool attention);

  // What the adaptors read.
  QString status() const;
  const SniPixmaps& pixmaps() const { return pixmaps_; }
  SniToolTip toolTip() const;
  void Activate() const;
  // A host that draws no menu of its own asks for ours at a point.
  void ShowMenu(int x, int y) const;

  // The menu, by item id (0 is the menu itself).
  DBusMenuLayout Layout(int id, int depth, const QStringList& names);
  QVariantMap Properties(int id, const QStringList& names);
  bool Known(int id) const;
  bool Event(int id, const QString& eventId);
  uint revision() const { return revision_; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Register();
  int IdOf(QAction* action);
  QMenu* MenuOf(int id) const;
  void MenuChanged();
  void ActionChanged(QAction* action);
  void Watch(QMenu* menu);

  QMenu* menu_;
  std::function<void()> activate_;
  QDBusConnection bus_;
  QString service_;
  bool published_ = false;
  bool attention_ = false;
  SniPixmaps pixmaps_;
  QString toolTip_;
  StatusNotifierAdaptor* item_ = nullptr;
  DBusMenuAdaptor* menuAdaptor_ = nullptr;
  QObject* itemObject_ = nullptr;
  QObject* menuObject_ = nullptr;
  QHash<int, QAction*> actions_;  // by id; an action leaves as it is deleted
  QHash<QAction*, int> ids_;
  int nextId_ = 1;
  uint revision_ = 1;
  bool layoutPending_ = false;
};

// The org.kde.StatusNotifierItem interface.
class StatusNotifierAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ Category)
  Q_PROPERTY(QString Id READ Id)
  Q_PROPERTY(QString Title READ Title)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(int WindowId READ WindowId)
  Q_PROPERTY(QString IconName READ Empty)
  Q_PROPERTY(tolvane::SniPixmaps IconPixmap READ IconPixmap)
  Q_PROPERTY(QString OverlayIconName READ Empty)
  Q_PROPERTY(tolvane::SniPixmaps OverlayIconPixmap READ NoPixmaps)
  Q_PROPERTY(QString AttentionIconName READ Empty)
  Q_PROPERTY(tolvane::SniPixmaps AttentionIconPixmap READ IconPixmap)
  Q_PROPERTY(QString AttentionMovieName READ Empty)
  Q_PROPERTY(QString IconThemePath READ Empty)
  Q_PROPERTY(tolvane::SniToolTip ToolTip READ ToolTip)
  Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ Menu)

 public:
  StatusNotifierAdaptor(QObject* object, StatusNotifierItem* item);

  QString Category() const { return QStringLiteral("Communications"); }
  QString Id() const { return QStringLiteral("tolvane"); }
  QString Title() const { return QStringLiteral("Tolvane"); }
  QString Status() const { return item_->status(); }
  int WindowId() const { return 0; }
  QString Empty() const { return {}; }
  SniPixmaps IconPixmap() const { return item_->pixmaps(); }
  SniPixmaps NoPixmaps() const { return {}; }
  SniToolTip ToolTip() const { return item_->toolTip(); }
  bool ItemIsMenu() const { return false; }
  QDBusObjectPath Menu() const;

 public Q_SLOTS:
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);
  void Scroll(int delta, const QString& orientation);

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifierItem* item_;
};

// The com.canonical.dbusmenu interface.
// (The lists are named in full: the bus finds a type by the name written here.)
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ Version)
  Q_PROPERTY(QString TextDirection READ TextDirection)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

 public:
  DBusMenuAdaptor(QObject* object, StatusNotifierItem* item);

  uint Version() const { return 3; }
  QString TextDirection() const;
  QString Status() const { return QStringLiteral("normal"); }
  QStringList IconThemePath() const { return {}; }

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 tolvane::DBusMenuLayout& layout);
  QList<tolvane::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                            const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const QList<tolvane::DBusMenuEvent>& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 Q_SIGNALS:
  void ItemsPropertiesUpdated(const QList<tolvane::DBusMenuItemProperties>& updatedProps,
                              const QList<tolvane::DBusMenuRemovedProperties>& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  StatusNotifierItem* item_;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::SniPixmap)
Q_DECLARE_METATYPE(tolvane::SniToolTip)
Q_DECLARE_METATYPE(tolvane::DBusMenuLayout)
Q_DECLARE_METATYPE(tolvane::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tolvane::DBusMenuRemovedProperties)
Q_DECLARE_METATYPE(tolvane::DBusMenuEvent)
