"""What a screen reader reads of the windows (the main window, Setup and its
More Settings, the Phone Book, the Call Log and the Call History, About),
over AT-SPI as Orca reads it: the main window is a frame, not a filler; every button and field has an
accessible name, the captions keep their words, and each has its Alt+letter.

Run by ctest under tests/desktop/with-desktop: python3 atspi_test.py BUILD_DIR
(with --dump it prints the trees it reads instead)."""

import sys

import pyatspi

from desktop_session import Session, wait_for

DUMP = "--dump" in sys.argv


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and (app.name or "").lower() == "tolvane":
            return app
    return None


def top(app, name_start):
    for w in app:
        if w is not None and (w.name or "").startswith(name_start):
            return w
    return None


def walk(node, out, depth=0):
    """(role, name, keybinding) of every object under node."""
    for child in node:
        if child is None:
            continue
        keys = ""
        try:
            action = child.queryAction()
            keys = ";".join(action.getKeyBinding(i) for i in range(action.nActions))
        except NotImplementedError:
            pass
        out.append((child.getRoleName(), child.name or "", keys, child))
        if DUMP:
            print("  " * depth, child.getRoleName(), repr(child.name), repr(keys))
        walk(child, out, depth + 1)
    return out


def mnemonic(keys):
    """The letter of an Alt+letter binding, lower case; "" without one."""
    for binding in keys.replace(";", " ").split():
        b = binding.lower()
        for prefix in ("<alt>", "alt+"):
            if b.startswith(prefix) and len(b) == len(prefix) + 1:
                return b[-1]
    return ""


def check_window(window, want, failures):
    """want: (role, name, letter) for every control that must be there."""
    seen = walk(window, [])
    if DUMP:
        return seen
    for role, name, letter in want:
        match = [s for s in seen if s[0] == role and s[1] == name]
        if not match:
            failures.append("%s: no %s named %r among %r" % (window.name, role, name,
                                                              [(r, n) for r, n, _, _ in seen]))
            continue
        if letter and mnemonic(match[0][2]) != letter:
            failures.append("%s: %s %r has the key binding %r, not Alt+%s" % (window.name, role, name,
                                                                               match[0][2], letter))
    # No field without a name, no button without a name.
    for role, name, _, node in seen:
        # A combo box's drop-down list is named by its box.
        inside_combo = node.parent is not None and node.parent.getRoleName() == "combo box"
        if role in ("push button", "text", "list", "combo box", "radio button", "entry") and not name \
                and not inside_combo:
            failures.append("%s: a %s without a name" % (window.name, role))
    return seen


def press(seen, name):
    for role, n, _, node in seen:
        if role == "push button" and n == name:
            node.queryAction().doAction(0)
            return
    raise AssertionError("no button " + name)


def main(build):
    session = Session(build, extra_env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    failures = []
    try:
        session.start()
        app = wait_for(find_app, 30, step=0.2)
        assert app, "the program never appeared to AT-SPI:\n" + session.output()
        main_window = wait_for(lambda: top(app, "Tolvane - "), 20, step=0.2)
        assert main_window, "no main window among %r" % [w.name for w in app]
        if main_window.getRoleName() != "frame":
            failures.append("the main window is a %r, not a frame" % main_window.getRoleName())
        seen = check_window(main_window, [
            ("push button", "Close", "c"), ("push button", "Setup...", "s"), ("push button", "Call Log...", "l"),
            ("push button", "Send", "n"), ("push button", "Reset Modem", "r"),
            ("radio button", "Setup", "u"), ("radio button", "Waiting", "w"), ("radio button", "Ringing", "g"),
            ("radio button", "Paging", "p"), ("text", "Call Status", ""), ("text", "Send To Modem", ""),
        ], failures)

        press(seen, "Setup...")
        setup = wait_for(lambda: top(app, "Tolvane Settings"), 20, step=0.2)
        assert setup, "Setup did not open"
        seen_setup = check_window(setup, [
            ("list", "Item", ""), ("text", "Value", ""), ("text", "Description", ""),
            ("push button", "OK", "o"), ("push button", "Cancel", "c"),
            ("push button", "More Settings...", "m"), ("push button", "Phone Book...", "b"),
        ], failures)

        # More Settings: the first page's controls, each read by its caption.
        press(seen_setup, "More Settings...")
        more = wait_for(lambda: top(app, "More Settings"), 20, step=0.2)
        assert more, "More Settings did not open"
        seen_more = check_window(more, [
            ("check box", "Serve calls to NCID clients", ""), ("text", "Address", ""),
            ("spin button", "Port", ""), ("text", "Allowed clients", ""),
            ("page tab", "MQTT", ""), ("page tab", "Ports", ""),
            ("push button", "OK", "o"), ("push button", "Cancel", "c"),
        ], failures)
        press(seen_more, "Cancel")
        wait_for(lambda: not top(app, "More Settings"), 10, step=0.2)

        press(seen_setup, "Phone Book...")
        book = wait_for(lambda: top(app, "Phone Book"), 20, step=0.2)
        assert book, "the Phone Book did not open"
        seen_book = check_window(book, [
            ("text", "Search", ""), ("table", "Phone book entries", ""),
            ("push button", "Add...", "a"), ("push button", "Change...", "h"), ("push button", "Remove", "r"),
            ("push button", "Import...", "i"), ("push button", "Export...", "x"), ("push button", "Close", "c"),
            ("check box", "Block private calls", ""), ("check box", "Block unavailable calls", ""),
        ], failures)
        press(seen_book, "Close")
        wait_for(lambda: not top(app, "Phone Book"), 10, step=0.2)

        press(seen_setup, "Cancel")
        wait_for(lambda: not top(app, "Tolvane Settings"), 10, step=0.2)

        press(seen, "Call Log...")
        log = wait_for(lambda: top(app, "Call Log"), 20, step=0.2)
        assert log, "Call Log did not open"
        seen_log = check_window(log, [
            ("push button", "OK", "o"), ("push button", "Erase Log", "e"), ("text", "Call log", ""),
            ("text", "Filter", ""), ("push button", "Export...", "x"), ("push button", "History...", "h"),
        ], failures)

        press(seen_log, "History...")
        history = wait_for(lambda: top(app, "Call History"), 20, step=0.2)
        assert history, "the Call History did not open"
        seen_history = check_window(history, [
            ("text", "Filter", ""), ("table", "Calls", ""),
            ("push button", "Export...", "x"), ("push button", "Close", "c"),
        ], failures)
        press(seen_history, "Close")
        wait_for(lambda: not top(app, "Call History"), 10, step=0.2)

        press(seen_log, "OK")
        wait_for(lambda: not top(app, "Call Log"), 10, step=0.2)

        # About opens from the window's menu or F1: a key to the focused window.
        main_window.queryComponent().grabFocus()
        pyatspi.Registry.generateKeyboardEvent(0xFFBE, None, pyatspi.KEY_SYM)  # F1
        about = wait_for(lambda: top(app, "About Tolvane"), 20, step=0.2)
        assert about, "About did not open on F1"
        seen_about = check_window(about, [("push button", "OK", "o")], failures)
        press(seen_about, "OK")
        # The About sound went through libcanberra: on a machine without a
        # sound device nothing is printed for it (nor a media framework's
        # complaint at start).
        wait_for(lambda: not top(app, "About Tolvane"), 10, step=0.2)
        out = session.output()
        for noise in ("ALSA lib", "PulseAudio", "GStreamer", "ffmpeg"):
            if noise in out:
                failures.append("the program printed %r:\n%s" % (noise, out))
    finally:
        session.close()
    if failures:
        raise AssertionError("\n".join(failures))
    print("atspi_test: passed")


if __name__ == "__main__":
    main(sys.argv[1])
