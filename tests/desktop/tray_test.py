"""The tray icon against a status-notifier watcher of the test's own on the
session bus: the program registers one item; the item shows Ringing and
Paging, asks for attention (Status "NeedsAttention", with NewStatus) while the
line rings and is "Active" again after, has the last call as its tooltip and a
menu (over com.canonical.dbusmenu) with Show/Hide, the last five calls, Call
Log..., Notify on calls and Close; a click hides and shows the window, as does
Show/Hide in the menu, and Close ends the program. Started with --minimized (as at
login) it is in the tray with its window hidden.

Run by ctest under tests/desktop/with-desktop: python3 tray_test.py BUILD_DIR"""

import hashlib
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from desktop_session import Session, wait_for  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class Watcher:
    def __init__(self, bus):
        self.items = []
        self.bus = bus
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object("/StatusNotifierWatcher", info, self.call, self.get, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                              GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "the watcher's name is taken"

    def call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A path alone names an item on the caller's own connection.
            self.items.append((sender, service if service.startswith("/") else "/StatusNotifierItem"))
        invocation.return_value(None)

    def get(self, conn, sender, path, iface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", [item[0] for item in self.items])


def pump():
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


class Item:
    def __init__(self, bus, owner, path):
        self.bus, self.owner, self.path = bus, owner, path
        # The signals the item and its menu send, in order: (name, arguments).
        self.signals = []
        for iface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
            bus.signal_subscribe(owner, iface, None, None, None, Gio.DBusSignalFlags.NONE,
                                 lambda conn, sender, path, iface, name, params, _:
                                 self.signals.append((name, params.unpack())), None)

    def signalled(self, name):
        return [args for sig, args in self.signals if sig == name]

    def menu_call(self, method, signature, args):
        reply = self.bus.call_sync(self.owner, self.prop("Menu"), "com.canonical.dbusmenu", method,
                                   GLib.Variant(signature, args), None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()

    def prop(self, name):
        reply = self.bus.call_sync(self.owner, self.path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def icon_hash(self):
        pixmaps = self.prop("IconPixmap")
        return hashlib.sha1(repr(sorted(pixmaps)).encode()).hexdigest() if pixmaps else self.prop("IconName")

    def tooltip(self):
        icon, pixmaps, title, text = self.prop("ToolTip")
        return title, text

    def menu(self):
        path = self.prop("Menu")
        reply = self.bus.call_sync(self.owner, path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, (rootid, rootprops, children) = reply.unpack()
        items = []
        for child in children:
            cid, props, _ = child
            if props.get("type") == "separator":
                items.append(("-", cid, True))
            else:
                items.append((props.get("label", ""), cid, props.get("enabled", True)))
        return path, items

    def click_menu(self, label):
        path, items = self.menu()
        ids = [cid for text, cid, _ in items if text == label]
        assert ids, "no menu item %r in %r" % (label, items)
        self.bus.call_sync(self.owner, path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)

    def activate(self):
        self.bus.call_sync(self.owner, self.path, "org.kde.StatusNotifierItem", "Activate",
                           GLib.Variant("(ii)", (0, 0)), None, Gio.DBusCallFlags.NONE, 5000, None)


def labels(item):
    return [text for text, _, _ in item.menu()[1]]


def main(build):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    session = Session(build, {"Paging": "TRUE", "PagePort": "0", "PageWait": "4", "DeluxeCallerID": "TRUE"})
    try:
        session.start()
        assert wait_for(lambda: watcher.items, 20, pump=pump), "no status-notifier item was registered:\n" + \
            session.output()
        item = Item(bus, *watcher.items[0])
        assert item.prop("Status") == "Active", item.prop("Status")
        assert "tolvane" in item.prop("Id").lower(), item.prop("Id")
        assert wait_for(lambda: "AT#CID" in session.modem_received(), 20, pump=pump), "the modem was not set up"
        # Its answer is read, and listening switched on, two seconds later.
        wait_for(lambda: False, 2.5, pump=pump)
        plain = item.icon_hash()

        # A ring marks the icon until the next poll, and the item asks for
        # attention meanwhile.
        # (The mark lasts until the next half-second poll: a machine too busy
        # to look in time gets another ring.)
        seen, statuses = set(), set()

        def look():
            seen.add(item.icon_hash())
            statuses.add(item.prop("Status"))
            return len(seen) > 1 and "NeedsAttention" in statuses
        for _ in range(5):
            session.command("ring")
            if wait_for(look, 3, step=0.02, pump=pump):
                break
        assert len(seen) > 1 and any(h != plain for h in seen), "the icon showed no ring"
        assert "NeedsAttention" in statuses, statuses
        ringing = next(h for h in seen if h != plain)
        # The ring over, the item is Active again and said so each time.
        assert wait_for(lambda: item.prop("Status") == "Active", 10, pump=pump), item.prop("Status")
        assert wait_for(lambda: item.signalled("NewStatus")[-1:] == [("Active",)], 5, pump=pump), item.signals
        told = [args[0] for args in item.signalled("NewStatus")]
        assert told[:2] == ["NeedsAttention", "Active"], told

        # The menu before any call: Show/Hide (the window is shown), no calls.
        first = labels(item)
        assert first[0] == "Hide", first
        for want in ("Call _Log...", "Notify on calls", "_Close"):
            assert want in first, (want, first)
        # An item's properties read alone say the same as the layout.
        _, items = item.menu()
        log_id = next(cid for text, cid, _ in items if text == "Call _Log...")
        assert item.menu_call("GetProperty", "(is)", (log_id, "label"))[0] == "Call _Log..."
        (group,) = item.menu_call("GetGroupProperties", "(aias)", ([0, log_id], ["label"]))
        assert dict(group).get(log_id) == {"label": "Call _Log..."}, group
        assert item.menu_call("AboutToShow", "(i)", (0,)) == (False,)
        layouts = len(item.signalled("LayoutUpdated"))

        # A call: the tooltip is its line, the menu lists it, the page's
        # wait shows Paging, another mark than the ring's.
        session.command("call 5551234567 JOHN DOE")
        assert wait_for(lambda: "JOHN DOE" in item.tooltip()[0] + item.tooltip()[1], 20, pump=pump), item.tooltip()
        title, text = item.tooltip()
        line = (title + " " + text).strip()
        assert "Call:" in line and "(555) 123-4567" in line, line
        marks = set()
        wait_for(lambda: marks.add(item.icon_hash()) or (marks - {plain, ringing}), 10, step=0.02, pump=pump)
        assert marks - {plain, ringing}, "the icon showed no page pending"
        calls = [t for t in labels(item) if t.startswith("Call: ")]
        assert len(calls) == 1 and "JOHN DOE" in calls[0], labels(item)
        # The host was told the menu changed, with a newer revision.
        assert wait_for(lambda: len(item.signalled("LayoutUpdated")) > layouts, 5, pump=pump), item.signals
        revision = item.menu_call("GetLayout", "(iias)", (0, 0, []))[0]
        assert revision == item.signalled("LayoutUpdated")[-1][0], (revision, item.signals)

        # Six more calls: the menu keeps the last five, newest first.
        for i in range(6):
            session.command("call 55500000%02d CALLER %d" % (i, i))
            wait_for(lambda: ("CALLER %d" % i) in "".join(item.tooltip()), 20, pump=pump)
        calls = [t for t in labels(item) if t.startswith("Call: ")]
        assert len(calls) == 5, calls
        assert "CALLER 5" in calls[0] and "CALLER 1" in calls[4], calls

        # A click on the icon hides the window; another shows it again.
        item.activate()
        assert wait_for(lambda: labels(item)[0] == "Show", 10, pump=pump), labels(item)
        item.activate()
        assert wait_for(lambda: labels(item)[0] == "Hide", 10, pump=pump), labels(item)
        # Hide and Show in the menu do the same, and the host hears of the
        # item's new label.
        item.click_menu("Hide")
        assert wait_for(lambda: labels(item)[0] == "Show", 10, pump=pump), labels(item)
        assert wait_for(lambda: any(props.get("label") == "Show" for updated, _ in
                                    item.signalled("ItemsPropertiesUpdated") for _, props in updated),
                        5, pump=pump), session.output()[-3000:]
        item.click_menu("Show")
        assert wait_for(lambda: labels(item)[0] == "Hide", 10, pump=pump), labels(item)
        assert len(watcher.items) == 1, watcher.items

        # Close in the tray's menu ends the program as its own Close does.
        item.click_menu("_Close")
        assert wait_for(lambda: session.app.poll() is not None, 20, pump=pump), "Close did not end the program"
        assert session.app.returncode == 0, "exit %s:\n%s" % (session.app.returncode, session.output()[-6000:])
    finally:
        session.close()

    # Started as the autostart entry starts it: in the tray, the window hidden.
    watcher.items.clear()
    session = Session(build)
    try:
        session.start(["--minimized"])
        assert wait_for(lambda: watcher.items, 20, pump=pump), "no item for --minimized:\n" + session.output()
        item = Item(bus, *watcher.items[0])
        assert wait_for(lambda: labels(item)[0] == "Show", 10, pump=pump), labels(item)
        item.activate()
        assert wait_for(lambda: labels(item)[0] == "Hide", 10, pump=pump), labels(item)
    finally:
        session.close()
    print("tray_test: passed")


if __name__ == "__main__":
    main(sys.argv[1])
