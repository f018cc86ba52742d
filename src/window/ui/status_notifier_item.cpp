/*
 * Puts a tray item and its live menu on the session bus, so that a desktop panel can draw them and
 * send clicks back. Publish exports two plain objects whose adaptors forward calls and property
 * reads to StatusNotifierItem, then registers the service name with the watcher. Menu actions get
 * numeric ids when a layout first reaches them, and later requests and events name them by id. An
 * event filter on the menus turns Qt's changes into bus signals. Icon, tooltip and attention may
 * be set before Publish: the setters store the value and signal only once the adaptor exists.
 */
#include "window/ui/status_notifier_item.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

namespace tolvane {

// How the pieces go over the bus.
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p) {
  arg.beginStructure();
  // The order of the fields is the wire format: two ints, then the bytes as one array. Changing it
  // changes the type the host sees.
  arg << p.width << p.height << p.pixels;
  arg.endStructure();
  return arg;
}
// Registering a type with Qt D-Bus takes both operators, so each writer here has a reader that
// must take the fields in the same order.
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p) {
  arg.beginStructure();
  arg >> p.width >> p.height >> p.pixels;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t) {
  arg.beginStructure();
  arg << t.iconName << t.pixmaps << t.title << t.text;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t) {
  arg.beginStructure();
  arg >> t.iconName >> t.pixmaps >> t.title >> t.text;
  arg.endStructure();
  return arg;
}
// The children go as variants, each holding an item of the same shape.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& l) {
  arg.beginStructure();
  arg << l.id << l.properties;
  // A D-Bus signature cannot contain itself, so the nested items hide behind variants and the
  // array is declared as one of variants.
  arg.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : l.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& l) {
  arg.beginStructure();
  arg >> l.id >> l.properties;
  arg.beginArray();
  // The target may already hold children, and the loop below only appends.
  l.children.clear();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    // The cast comes back into this operator for the child, so the whole subtree is read depth
    // first.
    l.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& p) {
  arg.beginStructure();
  arg << p.id << p.properties;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& p) {
  arg.beginStructure();
  arg >> p.id >> p.properties;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuRemovedProperties& p) {
  arg.beginStructure();
  arg << p.id << p.names;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuRemovedProperties& p) {
  arg.beginStructure();
  arg >> p.id >> p.names;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& e) {
  arg.beginStructure();
  // The event's data stays a variant, since its type depends on the event.
  arg << e.id << e.eventId << e.data << e.timestamp;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& e) {
  arg.beginStructure();
  arg >> e.id >> e.eventId >> e.data >> e.timestamp;
  arg.endStructure();
  return arg;
}

namespace {

const char* const kWatcher = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
const char* const kItemPath = "/StatusNotifierItem";
const char* const kMenuPath = "/MenuBar";
// Long enough for a busy panel, short enough that a hung one does not hold
// the window back for long; without an answer the program uses the other tray.
constexpr int kRegisterTimeLimitMs = 3000;
// The sizes panels draw their icons at; each host picks the nearest.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// Must run before the adaptors are exported, as Qt D-Bus needs the signatures of their custom
// types. The static local makes repeated calls free. Lists are registered apart from their
// elements.
void RegisterTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuRemovedProperties>();
    qDBusRegisterMetaType<DBusMenuRemovedPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEvents>();
    return true;
  }();
  (void)done;
}

// Renders the icon once for each size in kIconSizes and packs the pixels as the bus wants them.
SniPixmaps PixmapsOf(const QIcon& icon) {
  SniPixmaps out;
  for (int size : kIconSizes) {
    // ARGB32 has plain, not premultiplied, alpha and makes each pixel one QRgb, which the cast
    // below relies on.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    SniPixmap p;
    // Taken from the image, not from size: an icon may give a pixmap of other dimensions than
    // asked.
    p.width = image.width();
    p.height = image.height();
    // Four bytes a pixel with no padding between rows: 16 by 16 takes 1024 bytes.
    p.pixels.resize(static_cast<qsizetype>(p.width) * p.height * 4);
    uchar* to = reinterpret_cast<uchar*>(p.pixels.data());
    for (int y = 0; y < p.height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      // The bytes go out as A, R, G, B whatever the machine's byte order: 0xFF102030 becomes FF 10
      // 20 30.
      for (int x = 0; x < p.width; ++x, to += 4) qToBigEndian<quint32>(line[x], to);
    }
    out.append(p);
  }
  return out;
}

// A menu's '&' marks its key; the bus's menus mark it with '_'.
QString BusLabel(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'&') {
      // A doubled '&' is a literal one, and both characters are consumed: "A && B" gives "A & B",
      // while "Call &Log..." gives "Call _Log...".
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      } else {
        out += u'_';
      }
    } else if (c == u'_') {
      // A literal underscore is doubled, or the host would take it for a key mark: "my_name" goes
      // out as "my__name".
      out += QStringLiteral("__");
    } else {
      out += c;
    }
  }
  return out;
}

// Counts the attempts to publish in this process, so that each service name is new.
int instances = 0;

}  // namespace

// Nothing reaches the bus until Publish. The menu is borrowed, not owned.
StatusNotifierItem::StatusNotifierItem(QMenu* menu, std::function<void()> activate, QObject* parent)
    : QObject(parent), menu_(menu), activate_(std::move(activate)), bus_(QDBusConnection::sessionBus()) {}

StatusNotifierItem::~StatusNotifierItem() {
  // A failed Publish has already undone its exports, so only a published item has something to
  // withdraw.
  if (!published_) return;
  bus_.unregisterObject(QString::fromLatin1(kItemPath));
  bus_.unregisterObject(QString::fromLatin1(kMenuPath));
  bus_.unregisterService(service_);
}

bool StatusNotifierItem::WatcherRuns() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // A failed query yields false, the same as no watcher.
  return bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcher)).value();
}

bool StatusNotifierItem::Publish() {
  if (published_) return true;
  if (!bus_.isConnected()) return false;
  RegisterTypes();
  // One plain object for each path: ExportAdaptors exposes every adaptor on an object, so a shared
  // one would show both interfaces at both paths.
  itemObject_ = new QObject(this);
  item_ = new StatusNotifierAdaptor(itemObject_, this);
  menuObject_ = new QObject(this);
  menuAdaptor_ = new DBusMenuAdaptor(menuObject_, this);
  service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(++instances);
  // Stops at the first failure. The name is claimed last, so the objects are in place by the time
  // anyone can find it.
  const bool exported =
      bus_.registerObject(QString::fromLatin1(kItemPath), itemObject_, QDBusConnection::ExportAdaptors) &&
      bus_.registerObject(QString::fromLatin1(kMenuPath), menuObject_, QDBusConnection::ExportAdaptors) &&
      bus_.registerService(service_);
  QDBusMessage registered;
  if (exported) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcher),
        QStringLiteral("RegisterStatusNotifierItem"));
    m << service_;
    // Waits for the answer, because the caller must know now whether to fall back to the other
    // tray.
    registered = bus_.call(m, QDBus::Block, kRegisterTimeLimitMs);
  }
  // A timeout or a refusal arrives as an error message, and an export that failed leaves the
  // message invalid; both end here and everything is rolled back.
  if (!exported || registered.type() != QDBusMessage::ReplyMessage) {
    bus_.unregisterObject(QString::fromLatin1(kItemPath));
    bus_.unregisterObject(QString::fromLatin1(kMenuPath));
    bus_.unregisterService(service_);
    delete itemObject_;
    delete menuObject_;
    // Deleting the objects deleted their adaptors too. The pointers must be cleared, since the
    // setters test item_ and the menu code tests menuAdaptor_.
    itemObject_ = menuObject_ = nullptr;
    item_ = nullptr;
    menuAdaptor_ = nullptr;
    return false;
  }
  published_ = true;
  Watch(menu_);
  // A panel that restarts starts its watcher anew, which knows no items.
  auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcher), bus_,
                                          QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { Register(); });
  return true;
}

// Announces the same service name to a new watcher. The exports still stand, and nobody waits for
// the answer.
void StatusNotifierItem::Register() {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcher), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcher),
      QStringLiteral("RegisterStatusNotifierItem"));
  m << service_;
  bus_.asyncCall(m);
}

void StatusNotifierItem::SetIcon(const QIcon& icon) {
  pixmaps_ = PixmapsOf(icon);
  if (!item_) return;
  // Both signals are needed: the normal and the attention icon are read from the same pixmaps.
  emit item_->NewIcon();
  emit item_->NewAttentionIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text) {
  toolTip_ = text;
  if (item_) emit item_->NewToolTip();
}

void StatusNotifierItem::SetAttention(bool attention) {
  if (attention == attention_) return;
  attention_ = attention;
  if (item_) emit item_->NewStatus(status());
}

QString StatusNotifierItem::status() const {
  return attention_ ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

// The text stays empty while the tooltip is just the program's name, so the host does not show it
// twice.
SniToolTip StatusNotifierItem::toolTip() const {
  SniToolTip t;
  t.title = QStringLiteral("Tolvane");
  // Hosts read the text as markup: a caller's name is shown as it is.
  if (toolTip_ != t.title) t.text = toolTip_.toHtmlEscaped();
  return t;
}

void StatusNotifierItem::Activate() const {
  if (activate_) activate_();
}

// popup returns at once, so the host's call is answered while the menu is still open.
void StatusNotifierItem::ShowMenu(int x, int y) const { menu_->popup(QPoint(x, y)); }

void StatusNotifierItem::Watch(QMenu* menu) {
  // Installing again only moves the filter to the front.
  menu->installEventFilter(this);
}

// Only listens: the event goes on to the menu as usual.
bool StatusNotifierItem::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
      MenuChanged();
      break;
    case QEvent::ActionChanged:
      ActionChanged(static_cast<QActionEvent*>(event)->action());
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void StatusNotifierItem::MenuChanged() {
  // A menu rebuilt at once (the recent calls) is one new layout.
  if (layoutPending_ || !menuAdaptor_) return;
  // Many changes in one turn of the event loop share one signal: removing three actions and adding
  // four moves the revision from 1 to 2, not to 8.
  layoutPending_ = true;
  QTimer::singleShot(0, this, [this] {
    layoutPending_ = false;
    ++revision_;
    emit menuAdaptor_->LayoutUpdated(revision_, 0);
  });
}

void StatusNotifierItem::ActionChanged(QAction* action) {
  // An action without an id has never been sent to the host, so there is nothing to update.
  if (!menuAdaptor_ || !ids_.contains(action)) return;
  const int id = ids_.value(action);
  DBusMenuRemovedPropertiesList removed;
  // An update only adds or replaces properties, so an item that is no longer checkable must name
  // the toggle ones as removed.
  if (!action->isCheckable())
    removed.append({id, {QStringLiteral("toggle-type"), QStringLiteral("toggle-state")}});
  emit menuAdaptor_->ItemsPropertiesUpdated({{id, Properties(id, {})}}, removed);
}

// Ids start at 1, as 0 is the menu itself, and are not reused: a late event for a deleted action
// cannot hit a newer one.
int StatusNotifierItem::IdOf(QAction* action) {
  auto known = ids_.constFind(action);
  if (known != ids_.constEnd()) return *known;
  const int id = nextId_++;
  ids_.insert(action, id);
  actions_.insert(id, action);
  // Only the address is kept: it is never used once the action is gone.
  connect(action, &QObject::destroyed, this, [this, action] { actions_.remove(ids_.take(action)); });
  return id;
}

bool StatusNotifierItem::Known(int id) const { return id == 0 || actions_.contains(id); }

// Null for an unknown id as well as for an item without a submenu; Layout treats both as a leaf.
QMenu* StatusNotifierItem::MenuOf(int id) const {
  if (id == 0) return menu_;
  QAction* a = actions_.value(id);
  return a ? a->menu<QMenu*>() : nullptr;
}

// A negative depth means the whole tree, 0 the item alone. Depth 1 on the menu lists its items,
// each built with depth 0 and so without children.
DBusMenuLayout StatusNotifierItem::Layout(int id, int depth, const QStringList& names) {
  DBusMenuLayout layout;
  layout.id = id;
  layout.properties = Properties(id, names);
  QMenu* menu = MenuOf(id);
  if (!menu || depth == 0) return layout;
  // Submenus are watched from the first time they are read; menu_ itself is watched by Publish.
  if (menu != menu_) Watch(menu);
  for (QAction* a : menu->actions())
    layout.children.append(Layout(IdOf(a), depth < 0 ? -1 : depth - 1, names));
  return layout;
}

// An unknown id gives an empty map. Empty names ask for everything the item has.
QVariantMap StatusNotifierItem::Properties(int id, const QStringList& names) {
  QVariantMap p;
  if (id == 0) {
    p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (QAction* a = actions_.value(id)) {
    if (a->isSeparator()) {
      p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
      p.insert(QStringLiteral("label"), BusLabel(a->text()));
      p.insert(QStringLiteral("enabled"), a->isEnabled());
      if (a->isCheckable()) {
        const bool radio = a->actionGroup() && a->actionGroup()->isExclusive();
        p.insert(QStringLiteral("toggle-type"),
                 radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), a->isChecked() ? 1 : 0);
      }
      if (a->menu<QMenu*>()) p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    p.insert(QStringLiteral("visible"), a->isVisible());
  }
  if (names.isEmpty()) return p;
  QVariantMap asked;
  for (const QString& name : names) {
    // A name the item lacks is left out, not sent empty: asking a separator for "label" gives an
    // empty map.
    if (p.contains(name)) asked.insert(name, p.value(name));
  }
  return asked;
}

// False means only that the id is unknown. Other events than a click, and clicks on disabled
// items, separators or submenus, count as handled.
bool StatusNotifierItem::Event(int id, const QString& eventId) {
  if (!Known(id)) return false;
  if (eventId != QStringLiteral("clicked")) return true;
  // The guarded pointer turns null if the action is deleted before the timer fires, as can happen
  // when the recent calls are rebuilt.
  QPointer<QAction> action = actions_.value(id);
  if (!action || action->isSeparator() || !action->isEnabled() || action->menu<QMenu*>()) return true;
  // After the answer has gone: what the item does may end the program.
  QTimer::singleShot(0, this, [action] {
    if (action && action->isEnabled()) action->trigger();
  });
  return true;
}

StatusNotifierAdaptor::StatusNotifierAdaptor(QObject* object, StatusNotifierItem* item)
    : QDBusAbstractAdaptor(object), item_(item) {}

QDBusObjectPath StatusNotifierAdaptor::Menu() const {
  return QDBusObjectPath(QString::fromLatin1(kMenuPath));
}

void StatusNotifierAdaptor::Activate(int, int) { item_->Activate(); }

// The call is accepted but does nothing, as is Scroll below.
void StatusNotifierAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierAdaptor::ContextMenu(int x, int y) { item_->ShowMenu(x, y); }

void StatusNotifierAdaptor::Scroll(int, const QString&) {}

DBusMenuAdaptor::DBusMenuAdaptor(QObject* object, StatusNotifierItem* item)
    : QDBusAbstractAdaptor(object), item_(item) {}

QString DBusMenuAdaptor::TextDirection() const {
  return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                               : QStringLiteral("ltr");
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayout& layout) {
  // An unknown parent gets the whole menu. The reference parameter goes back over the bus as a
  // second result after the revision.
  layout = item_->Layout(item_->Known(parentId) ? parentId : 0, recursionDepth, propertyNames);
  return item_->revision();
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
  DBusMenuItemPropertiesList out;
  for (int id : ids) {
    // Unknown ids are skipped, so the answer may be shorter than the question.
    if (item_->Known(id)) out.append({id, item_->Properties(id, propertyNames)});
  }
  return out;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
  const QVariant value = item_->Properties(id, {name}).value(name);
  // The bus cannot carry an invalid variant, so a missing property or an unknown item answers with
  // an empty string.
  return QDBusVariant(value.isValid() ? value : QVariant(QString()));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  item_->Event(id, eventId);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEvents& events) {
  QList<int> errors;
  for (const DBusMenuEvent& e : events) {
    // One bad id does not stop the rest: with 3 known and 99 not, 3 is handled and the answer is
    // 99.
    if (!item_->Event(e.id, e.eventId)) errors.append(e.id);
  }
  return errors;
}

// The menu is always up to date: nothing is made as it opens.
bool DBusMenuAdaptor::AboutToShow(int) { return false; }

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  for (int id : ids) {
    if (!item_->Known(id)) idErrors.append(id);
  }
  // The empty result says no menu needs rereading; unknown ids go back separately in idErrors.
  return {};
}

}  // namespace tolvane
