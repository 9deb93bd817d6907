"""The tray icon on the real binary, read and clicked the way a desktop's status area does it:
a StatusNotifierWatcher on the private bus receives the item, its tooltip and its menu are read over
org.kde.StatusNotifierItem and com.canonical.dbusmenu, entries are clicked with dbusmenu Events and
the icon with Activate; the icon's pixels are read from IconPixmap."""
import re
import subprocess
import time

import dbus
import pytest

from harness_dashboard import Dashboard, demo_server
from harness_desktop import wait_until
from test_notifications import SERVER, invoke, server  # noqa: F401  (server: a fixture)

WATCHER = "org.kde.StatusNotifierWatcher"
MOCK = "org.freedesktop.DBus.Mock"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
IDENT = "com.orvane.quillmere.desktop"


class Watcher:
    """A StatusNotifierWatcher (python-dbusmock) with a host registered, recording the items."""

    def __init__(self, desktop, log_dir):
        self.bus = dbus.bus.BusConnection(desktop.dbus_address)
        self.log = open(log_dir / "watcher.log", "wb")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", WATCHER, "/StatusNotifierWatcher", WATCHER],
            env={"DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address, "PATH": "/usr/bin:/bin"},
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: self.bus.name_has_owner(WATCHER), 15, message="the watcher mock on the bus")
        self.mock = dbus.Interface(self.bus.get_object(WATCHER, "/StatusNotifierWatcher"), MOCK)
        self.mock.AddMethod(WATCHER, "RegisterStatusNotifierItem", "s", "", "")
        self.mock.AddMethod(WATCHER, "RegisterStatusNotifierHost", "s", "", "")
        self.mock.AddProperties(WATCHER, {
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        })

    def item_service(self, timeout=20):
        """The bus name the shell registered its item under."""
        def registered():
            calls = self.mock.GetMethodCalls("RegisterStatusNotifierItem")
            return str(calls[-1][1][0]) if calls else None
        return wait_until(registered, timeout, message="RegisterStatusNotifierItem")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.log.close()
        # Let the name go before the next test's shell asks whether a watcher is there.
        wait_until(lambda: not self.bus.name_has_owner(WATCHER), 5, message="the watcher gone")
        self.bus.close()


class TrayItem:
    def __init__(self, bus, service):
        self.bus, self.service = bus, service
        # A service of the form ":1.5" or "org.kde.StatusNotifierItem-PID-N", with or without a path.
        self.path = "/StatusNotifierItem"
        if "/" in service:
            self.service, self.path = service.split("/", 1)[0], "/" + service.split("/", 1)[1]
        self.obj = bus.get_object(self.service, self.path)

    def prop(self, name):
        return self.obj.Get(ITEM, name, dbus_interface="org.freedesktop.DBus.Properties")

    def tooltip(self):
        return str(self.prop("ToolTip")[2])

    def menu(self):
        return self.bus.get_object(self.service, str(self.prop("Menu")))

    def entries(self):
        """The menu's top-level entries as dicts: id, label, enabled, type, toggle-state."""
        _, (_, _, children) = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        out = []
        for child in children:
            item_id, props, _ = child
            out.append({"id": int(item_id), "label": str(props.get("label", "")),
                        "enabled": bool(props.get("enabled", True)), "type": str(props.get("type", "standard")),
                        "visible": bool(props.get("visible", True)),
                        "toggle-state": int(props["toggle-state"]) if "toggle-state" in props else None})
        return [e for e in out if e["visible"]]

    def labels(self):
        return [e["label"] if e["type"] != "separator" else "-" for e in self.entries()]

    def entry(self, label):
        return next(e for e in self.entries() if e["label"] == label)

    def click(self, label):
        entry = self.entry(label)
        self.menu().Event(entry["id"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                          dbus_interface=MENU)

    def activate(self):
        self.obj.Activate(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)


@pytest.fixture
def watcher(desktop, shell_env):
    w = Watcher(desktop, shell_env.root)
    yield w
    w.stop()


def started_tray(shell, dashboard, watcher, *args, **kw):
    mark = dashboard.mark()
    shell.start(*args, **kw)
    item = TrayItem(watcher.bus, watcher.item_service())
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    return item


def test_tray_menu_tooltip_and_counts(shell, dashboard, watcher, server):
    # With a notification server, so that no notice of notifications being off leads the menu.
    tray = started_tray(shell, dashboard, watcher, hidden=True)
    # The summary (second) follows the page's own report, which may arrive at any moment.
    labels = wait_until(lambda: tray.labels(), 5, message="the tray menu")
    assert labels[:1] + labels[2:] == ["Open Quillmere", "-", "Inbox", "Team", "Settings\u2026",
                                       "Hide Message Text in Notifications", "-", "Start at Login",
                                       "Check for Updates\u2026", "-", "Quit Quillmere"]
    assert tray.entry("Start at Login")["toggle-state"] == 0
    assert tray.prop("Status") in ("Active", "Passive")
    pixmaps = tray.prop("IconPixmap")
    assert pixmaps and all(int(w) >= 16 and len(data) == 4 * int(w) * int(h) for w, h, data in pixmaps), \
        "the icon reaches the status area as pixels"

    # The page reports its seed inbox once its socket has it: awaited, so that the report cannot
    # land between a --test-badge below and its check.
    wait_until(lambda: tray.tooltip() != "Quillmere", 20, message="the page's first count")
    for value, summary, tooltip in [
        ("2,3", "2 customers want a person \u00b7 3 wait for a reply",
         "Quillmere \u00b7 2 customers want a person \u00b7 3 wait for a reply"),
        ("4", "4 conversations waiting for you", "Quillmere \u00b7 4 conversations waiting for you"),
        ("0", "No one is waiting for you", "Quillmere"),
        ("0,1", "1 waits for a reply", "Quillmere \u00b7 1 waits for a reply"),
    ]:
        assert shell.launch_second(f"--test-badge={value}")[0] == 0
        wait_until(lambda: tray.tooltip() == tooltip, 10, message=f"tooltip after --test-badge={value}")
        count = tray.entries()[1]
        assert count["label"] == summary
        assert count["enabled"] is (value != "0")

    # The page's own report goes the same way, its pair included.
    invoke(dashboard, "set_badge", {"count": 3, "needsHuman": 1, "waiting": 0})
    wait_until(lambda: tray.tooltip() == "Quillmere \u00b7 1 customer wants a person", 10, message="set_badge")
    assert tray.entries()[1]["label"] == "1 customer wants a person"
    invoke(dashboard, "set_badge", {"count": 0, "needsHuman": 2, "waiting": 1})
    wait_until(lambda: tray.tooltip() == "Quillmere", 10, message="set_badge 0")
    assert tray.entries()[1] == dict(tray.entries()[1], label="No one is waiting for you", enabled=False)
    assert not shell.is_viewable(), "nothing here shows the hidden window"


@pytest.fixture
def item_signals(desktop, shell_env):
    """The StatusNotifierItem's signals on the bus so far (NewIcon, NewToolTip, …), in order."""
    path = shell_env.root / "item-signals.txt"
    with open(path, "wb") as out:
        proc = subprocess.Popen(
            ["dbus-monitor", "--address", desktop.dbus_address, f"type='signal',interface='{ITEM}'"],
            stdout=out, stderr=subprocess.STDOUT)
        yield lambda: re.findall(r"^signal .*; member=(New\w+)$", path.read_text(errors="replace"), re.M)
        proc.terminate()
        proc.wait(5)


def icon_pixmaps(tray):
    """The item's IconPixmap as {side: ARGB bytes}, one square image per size it exports."""
    out = {}
    for w, h, data in tray.prop("IconPixmap"):
        assert int(w) == int(h) and len(data) == 4 * int(w) * int(h)
        out[int(w)] = bytes(data)
    return out


def badge_red(side, argb):
    """Pixels of the badge's red (antialiasing allowed for) in the lower right corner the badge
    covers, and above it."""
    edge = side * 2 // 5
    corner = above = 0
    for i in range(0, len(argb), 4):
        a, r, g, b = argb[i:i + 4]
        if a > 200 and r > 200 and g < 80 and b < 110:
            y, x = divmod(i // 4, side)
            corner += y >= edge and x >= edge
            above += y < edge
    return corner, above


def test_tray_icon_carries_the_count(shell, dashboard, watcher, item_signals):
    # The dashboard is down at first: on a busy machine the page could report its count before
    # the tray item is first read, and the icon at start is the one without a count.
    dashboard.stop()
    shell.start(hidden=True)
    tray = TrayItem(watcher.bus, watcher.item_service())
    plain = icon_pixmaps(tray)
    assert "No one is waiting for you" in tray.labels()
    assert plain and all(badge_red(side, argb) == (0, 0) for side, argb in plain.items())
    # The start page hands over once the dashboard answers; its page reports the seed inbox on load.
    back = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    back.wait_for(kind="load", frame="top", timeout=40)
    previous = wait_until(lambda: (icon := icon_pixmaps(tray)) != plain and icon, 15,
                          message="the page's count on the icon")

    badged = {}
    for value in ("3", "12"):
        assert shell.launch_second(f"--test-badge={value}")[0] == 0
        icon = wait_until(lambda: (icon := icon_pixmaps(tray)) != previous and icon, 10,
                          message=f"the icon after --test-badge={value}")
        assert icon.keys() == plain.keys(), "the same sizes as the plain icon"
        for side, argb in icon.items():
            corner, above = badge_red(side, argb)
            assert corner > (side - side * 2 // 5) ** 2 // 4, f"--test-badge={value}: no badge at {side} px"
            assert above == 0, f"--test-badge={value}: the badge's red above its corner at {side} px"
        badged[value] = previous = icon
    assert all(badged["3"][side] != badged["12"][side] for side in plain), "3 and 9+ look alike"

    # The same badge over another split: the tooltip changes, the icon is not sent again. A refresh
    # sets the badge before the tooltip, so the signals end with 12's icon and tooltip, then 9,3's tooltip.
    assert shell.launch_second("--test-badge=9,3")[0] == 0
    wait_until(lambda: item_signals()[-3:] == ["NewIcon", "NewToolTip", "NewToolTip"], 10,
               message="the tooltip of 9,3 with no NewIcon before it")
    assert icon_pixmaps(tray) == badged["12"]

    assert shell.launch_second("--test-badge=0")[0] == 0
    wait_until(lambda: icon_pixmaps(tray) == plain, 10, message="the start-up icon, byte for byte, at 0")


@pytest.mark.smoke
def test_tray_clicks(shell, dashboard, watcher):
    # Past the first close's explanation: closing hides the window at once.
    settings = shell.env.data_home / IDENT / "settings.json"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text('{"closeHint": true}')
    tray = started_tray(shell, dashboard, watcher, hidden=True)

    # A left click on the icon brings the hidden window back; the menu's entries go to the menus' handler.
    tray.activate()
    wait_until(shell.is_viewable, 10, message="the window after Activate")
    shell.close_window()
    wait_until(lambda: not shell.is_viewable(), 10, message="the window hidden by its close button")
    tray.click("Open Quillmere")
    wait_until(shell.is_viewable, 10, message="the window after Open Quillmere")

    for label, route in [("Team", "/messenger"), ("Inbox", "/inbox"), ("Settings\u2026", "/?settings=profile")]:
        mark = dashboard.mark()
        tray.click(label)
        dashboard.wait_for(kind="route", path=route, after=mark, timeout=10)

    autostart = shell.env.config_home / "autostart" / f"{IDENT}.desktop"
    tray.click("Start at Login")
    wait_until(lambda: tray.entry("Start at Login")["toggle-state"] == 1, 10, message="Start at Login checked")
    assert "--hidden" in autostart.read_text()
    tray.click("Start at Login")
    wait_until(lambda: tray.entry("Start at Login")["toggle-state"] == 0, 10, message="Start at Login unchecked")
    assert not autostart.exists()
    # The entry as the desktop's settings may leave it: a click switches from what the entry says.
    entry = "[Desktop Entry]\nType=Application\nName=Quillmere\nExec=quillmere-desktop --hidden\n"
    for extra, was_on in [("", True), ("X-GNOME-Autostart-enabled=true\n", True), ("Hidden=true\n", False),
                          ("X-GNOME-Autostart-enabled=false\n", False)]:
        autostart.write_text(entry + extra)
        tray.click("Start at Login")
        if was_on:
            wait_until(lambda: not autostart.exists(), 10, message=f"switched off from {extra!r}")
        else:
            wait_until(lambda: autostart.exists() and autostart.read_text() != entry + extra, 10,
                       message=f"switched on from {extra!r}")
            assert "X-GNOME-Autostart-enabled=true\n" in autostart.read_text()
            assert "Hidden" not in autostart.read_text()
        wait_until(lambda: tray.entry("Start at Login")["toggle-state"] == int(not was_on), 10,
                   message=f"the mark after {extra!r}")

    mark = shell.log_mark()
    tray.click("Check for Updates\u2026")
    shell.wait_log(r"quillmere_desktop_lib::updater: (update check failed|up to date|update available)", since=mark)

    tray.click("Quit Quillmere")
    assert shell.wait_exit(15) == 0


def test_tray_message_needs_a_notification_service(shell, dashboard, watcher):
    # Without a notification server, the icon's own message would go to that same missing server.
    started_tray(shell, dashboard, watcher, hidden=True)
    assert invoke(dashboard, "notify", {"title": "Ada", "body": "Hello"}) is False
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::commands: notification failed: the tray's messages go to that same "
                   r"notification service")


def test_a_failing_notification_server_is_not_stood_in_for(shell, dashboard, watcher, server):
    # The server owns its name but refuses Notify: the icon's message would be one more Notify to it.
    notify = (SERVER, "Notify", "susssasa{sv}i", "u")  # interface, method, signatures
    server.mock.AddMethod(*notify, "raise dbus.exceptions.DBusException('out of order', "
                                   "name='org.freedesktop.DBus.Error.Failed')")
    started_tray(shell, dashboard, watcher, hidden=True)
    assert invoke(dashboard, "notify", {"title": "Ada", "body": "Hello", "sound": True}) is False
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::commands: toast failed \(org\.freedesktop\.DBus\.Error\.Failed: "
                   r"out of order\); trying the notification plugin")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::commands: notification failed: the tray's messages go to that same "
                   r"notification service")
    time.sleep(1)
    assert len(server.mock.GetMethodCalls("Notify")) == 1, "the shell's own post only"
    # The chime's sound file is written when it first plays.
    chimes = lambda: list(shell.env.runtime_dir.glob("*-chime.wav"))  # noqa: E731
    assert not chimes(), "no chime for a notification nobody saw"

    # Once the server answers, the same call shows and chimes.
    server.mock.AddMethod(*notify, "ret = dbus.UInt32(7)")
    assert invoke(dashboard, "notify", {"title": "Ada", "body": "Hello", "sound": True}) is True
    wait_until(chimes, 10, message="the chime's sound file")


def test_no_tray_host_keeps_the_window(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    shell.wait_log(r"WARN\s+quillmere_desktop_lib: no system tray on this desktop: a closed window comes back by "
                   r"starting Quillmere again")
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    assert shell.is_viewable()
