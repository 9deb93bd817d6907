"""Notifications as a messaging app's, on the real binary: one per conversation (the mock server's
replaces_id and dunst's screen), withdrawn once read, a reply typed into the pop-up reaching the
dashboard (also one that arrives before the dashboard is there), and the notification permission
learnt from the bus, in the page and in the tray."""
import os
import subprocess

import dbus
import pytest

from harness_dashboard import Dashboard, demo_server
from harness_desktop import kill_tree, wait_until
from test_notifications import NotificationServer, invoke, started
from test_tray import TrayItem, Watcher, watcher  # noqa: F401  (watcher: a fixture)

SERVER = "org.freedesktop.Notifications"


@pytest.fixture
def reply_server(desktop, shell_env):
    s = NotificationServer(desktop, shell_env.root, capabilities="body actions inline-reply")
    yield s
    s.stop()


@pytest.fixture
def plain_server(desktop, shell_env):
    s = NotificationServer(desktop, shell_env.root)
    yield s
    s.stop()


def hidden(shell, dashboard, *args):
    started(shell, dashboard, *args, hidden=True)
    assert not shell.is_viewable()


def message(who, text, route=None, **extra):
    return dict({"title": who, "body": text}, **({"url": route} if route else {}), **extra)


def test_one_notification_per_conversation_withdrawn_once_read(shell, dashboard, plain_server):
    hidden(shell, dashboard)
    server = plain_server
    for text in ("Hello?", "Anyone there?", "My parcel is late"):
        assert invoke(dashboard, "notify", message("Anna", text, "/inbox/c1", sound=True)) is True
    assert invoke(dashboard, "notify", message("Ben", "Hi", "/inbox/c2")) is True
    assert invoke(dashboard, "notify", message("Team", "Standup")) is True
    assert invoke(dashboard, "notify", message("Team", "Lunch")) is True
    shown = server.wait_count(6)
    assert [n["replaces"] for n in shown] == [0, 1, 1, 0, 0, 0], "a conversation's new message replaces its last"
    assert [n["summary"] for n in shown] == ["Anna"] * 3 + ["Ben", "Team", "Team"]
    anna, ben, standup, lunch = 1, 2, 3, 4

    # A click opens the conversation and withdraws its notifications, not the others.
    mark = dashboard.mark()
    server.click(anna)
    dashboard.wait_for(kind="route", path="/inbox/c1", after=mark, timeout=10)
    wait_until(lambda: anna in server.closed(), 10, message="the clicked conversation's notification closed")
    assert ben not in server.closed() and standup not in server.closed()

    # The page says a conversation was read; then all of them.
    assert invoke(dashboard, "dismiss_notifications", {"url": "/inbox/c2"}) is None
    wait_until(lambda: ben in server.closed(), 10, message="dismissed by route")
    assert standup not in server.closed()
    assert invoke(dashboard, "dismiss_notifications") is None
    wait_until(lambda: {standup, lunch} <= set(server.closed()), 10, message="all dismissed")
    before = len(server.closed())
    assert invoke(dashboard, "dismiss_notifications") is None
    reply = dashboard.run_js("return await window.__QUILLMERE_IPC.invoke('dismiss_notifications', {url: 'inbox'})"
                             ".then(() => 'resolved', e => String(e));")
    assert "not a route" in reply

    # A deep link to a conversation reads it too.
    # The click brought the window to the front: only a forced notification shows now.
    assert invoke(dashboard, "notify", message("Carl", "Ping", "/inbox/c3", force=True)) is True
    (carl,) = server.wait_count(7)[6:]
    assert carl["replaces"] == 0, "a closed notification is not replaced"
    assert shell.launch_second("quillmere://inbox/c3")[0] == 0
    wait_until(lambda: carl["id"] in server.closed(), 10, message="closed by the deep link")
    assert len(server.closed()) == before + 1


def test_reply_from_the_pop_up(shell, dashboard, reply_server):
    hidden(shell, dashboard)
    server = reply_server
    assert invoke(dashboard, "notify", message("Anna", "Hello?", "/inbox/c1", reply=True)) is True
    assert invoke(dashboard, "notify", message("Ben", "Hi", "/inbox/c2")) is True
    first, second = server.wait_count(2)
    assert first["actions"] == ["default", "Open", "inline-reply", "Reply"]
    assert second["actions"] == ["default", "Open"], "no field unless the page asks"

    mark = dashboard.mark()
    text = "On my way, \"Anna\" <3"
    server.reply(first["id"], text)
    event = dashboard.wait_for(kind="event", name="quillmere:notification-reply", after=mark, timeout=10)
    assert event["detail"] == {"url": "/inbox/c1", "text": text}
    assert not shell.is_viewable(), "a reply does not bring the window forward"
    # The demo dashboard sends it as the agent's message.
    wait_until(lambda: dashboard.run_js(
        "return app.inbox.find(c => c.id === 'c1').messages.some(m => m.kind === 'agent' && m.body === "
        f"{text!r});"), 10, message="the reply in the conversation")
    server.reply(99, "not ours")
    shell.wait_log(r"notification reply for /inbox/c1 handed to the dashboard")
    assert len(dashboard.observations(mark, kind="event", name="quillmere:notification-reply")) == 1
    assert "On my way" not in shell.log_text(), "reply text stays out of the log"


def test_no_reply_field_without_the_capability(shell, dashboard, plain_server):
    hidden(shell, dashboard)
    assert invoke(dashboard, "notify", message("Anna", "Hello?", "/inbox/c1", reply=True)) is True
    (shown,) = plain_server.wait_count(1)
    assert shown["actions"] == ["default", "Open"]
    mark = dashboard.mark()
    plain_server.click(shown["id"])
    dashboard.wait_for(kind="route", path="/inbox/c1", after=mark, timeout=10)


def test_a_reply_waits_for_the_dashboard(shell, reply_server, tmp_path):
    # The dashboard is down: the start page shows, and the test notification has a conversation.
    shell.start("--test-notification", "--open=/inbox/c1")
    (shown,) = reply_server.wait_count(1, timeout=30)
    reply_server.reply(shown["id"], "Replied before the dashboard was up")
    shell.wait_log(r"notification reply for /inbox/c1 waits for the dashboard")

    dashboard = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    try:
        event = dashboard.wait_for(kind="event", name="quillmere:notification-reply", timeout=60)
        assert event["detail"] == {"url": "/inbox/c1", "text": "Replied before the dashboard was up"}
        # A reload of the dashboard does not hand it over again.
        mark = dashboard.mark()
        dashboard.run_js("location.reload(); return 1;")
        dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=20)
        assert len(dashboard.observations(kind="event", name="quillmere:notification-reply")) == 1
    finally:
        dashboard.stop()


def permission_events(dashboard, after):
    return [e["detail"]["permission"]
            for e in dashboard.observations(after, kind="event", name="quillmere:notification-permission")]


def test_permission_follows_the_desktop_into_the_page_and_the_tray(shell, dashboard, watcher, desktop,
                                                                     shell_env):
    mark = dashboard.mark()
    shell.start(hidden=True)
    tray = TrayItem(watcher.bus, watcher.item_service())
    dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "denied"},
                       after=mark, timeout=25)
    wait_until(lambda: tray.labels()[0] == "Notifications are off: Open Settings\u2026", 10,
               message="the tray's notice")
    # After the waiting summary the page reported.
    assert tray.tooltip().endswith(" \u00b7 Notifications are off")

    mark = dashboard.mark()
    server = NotificationServer(desktop, shell_env.root)
    try:
        dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "granted"},
                           after=mark, timeout=10)
        wait_until(lambda: tray.labels()[0] == "Open Quillmere", 10, message="the notice gone")
        assert "Notifications are off" not in tray.tooltip()
        assert invoke(dashboard, "notification_permission") == "granted"

        server.set_quiet(True)
        dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "silent"},
                           after=mark, timeout=10)
        wait_until(lambda: tray.labels()[0] == "Notification banners are off: Open Settings\u2026", 10,
                   message="the quiet notice")
        # Quiet means no pop-up, and no call of the server asks for it.
        assert invoke(dashboard, "notify", message("Anna", "Hi", "/inbox/c1")) is False
        assert not server.notifications()
        mark = dashboard.mark()
        server.set_quiet(False)
        dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "granted"},
                           after=mark, timeout=10)
        wait_until(lambda: tray.labels()[0] == "Open Quillmere", 10, message="the notice gone again")
        assert invoke(dashboard, "notify", message("Anna", "Hi", "/inbox/c1")) is True
        mark = dashboard.mark()
    finally:
        server.stop()

    dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "denied"},
                       after=mark, timeout=10)
    # A server the bus can start counts as there; asking again finds it and says so.
    service = desktop.dbus_services / "quillmere-test-notifications.service"
    service.write_text(f"[D-BUS Service]\nName={SERVER}\nExec=/usr/bin/python3 -m dbusmock --template "
                       "notification_daemon\n")
    try:
        mark = dashboard.mark()
        assert invoke(dashboard, "enable_notifications") is None
        dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "granted"},
                           after=mark, timeout=10)
        wait_until(lambda: tray.labels()[0] == "Open Quillmere", 10, message="no notice for a startable server")
    finally:
        service.unlink()
    assert not shell.is_viewable()


class Dunst:
    """dunst, a real notification server drawing on the test display."""

    def __init__(self, desktop, root):
        self.env = {"DISPLAY": desktop.display, "DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address,
                    "PATH": "/usr/bin:/bin", "HOME": str(root / "home")}
        config = root / "dunstrc"
        # Pop-ups stay until closed, and equal ones are not merged: only replaces_id makes one of many.
        config.write_text("[global]\n    stack_duplicates = false\n    notification_limit = 0\n"
                          "[urgency_normal]\n    timeout = 0\n")
        self.log = open(root / "dunst.log", "wb")
        self.proc = subprocess.Popen(["dunst", "-config", str(config)], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        bus = dbus.bus.BusConnection(desktop.dbus_address)
        try:
            wait_until(lambda: bus.name_has_owner(SERVER), 15, message="dunst on the bus")
        finally:
            bus.close()

    def displayed(self):
        out = subprocess.run(["dunstctl", "count", "displayed"], env=self.env, capture_output=True, text=True,
                             timeout=10, check=True)
        return int(out.stdout.strip())

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self.log.close()


@pytest.mark.skipif(not os.path.exists("/usr/bin/dunst"), reason="dunst is not installed")
def test_dunst_shows_one_pop_up_per_conversation(shell, dashboard, desktop, shell_env):
    server = Dunst(desktop, shell_env.root)
    try:
        hidden(shell, dashboard)
        for text in ("Hello?", "Anyone there?", "My parcel is late"):
            assert invoke(dashboard, "notify", message("Anna", text, "/inbox/c1")) is True
        wait_until(lambda: server.displayed() == 1, 10, message="one pop-up for one conversation")
        assert invoke(dashboard, "notify", message("Ben", "Hi", "/inbox/c2")) is True
        wait_until(lambda: server.displayed() == 2, 10, message="two conversations, two pop-ups")
        assert invoke(dashboard, "notify", message("Ben", "Still there?", "/inbox/c2")) is True
        assert invoke(dashboard, "dismiss_notifications", {"url": "/inbox/c1"}) is None
        wait_until(lambda: server.displayed() == 1, 10, message="the read conversation's pop-up withdrawn")
    finally:
        server.stop()
