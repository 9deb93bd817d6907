"""Notifications as a messaging app's, on the real binary: one per conversation (the mock server's
replaces_id and dunst's screen), withdrawn once read, a reply typed into the pop-up reaching the
dashboard (also one that arrives before the dashboard is there), and the notification permission
learnt from the bus, in the page and in the tray."""
import json
import os
import stat
import subprocess
import time

import dbus
import pytest

from harness_dashboard import Dashboard, demo_server
from harness_desktop import SoundServer, kill_tree, wait_until
from test_notifications import NotificationServer, invoke, started
from test_tray import TrayItem, Watcher, watcher  # noqa: F401  (watcher: a fixture)

SERVER = "org.freedesktop.Notifications"
IDENT = "com.orvane.quillmere.desktop"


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


@pytest.fixture
def sound(shell_env):
    s = SoundServer(shell_env.root)
    shell_env.env["PULSE_SERVER"] = s.address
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


def burst(dashboard, messages):
    """notify for each message in one tick of the page: no call waits for the one before."""
    return dashboard.run_js(f"return await Promise.all({json.dumps(messages)}"
                            ".map(m => window.__QUILLMERE_IPC.invoke('notify', m)));")


def test_a_burst_of_one_conversation_gives_one_pop_up_and_one_chime(shell, dashboard, plain_server, sound):
    hidden(shell, dashboard)
    server = plain_server
    texts = ["Hello?", "Anyone there?", "My parcel is late"]
    assert burst(dashboard, [message("Anna", text, "/inbox/c1", sound=True) for text in texts]) == [True] * 3
    server.wait_count(2)
    time.sleep(1.5)  # anything more of the burst would have reached the server by now
    shown = server.notifications()
    first = shown[0]["id"]
    assert [n["replaces"] for n in shown] == [0] + [first] * (len(shown) - 1), "one pop-up, replaced in place"
    assert shown[-1]["body"] == "My parcel is late", "it shows the newest message"
    assert len(server.mock.GetMethodCalls("GetCapabilities")) == 1
    wait_until(lambda: sound.streams() >= 1, 10, message="the chime")
    time.sleep(1.5)
    assert sound.streams() == 1, "one chime for the burst"

    # Two conversations in one tick: a pop-up and a chime each.
    assert burst(dashboard, [message("Ben", "Hi", "/inbox/c2", sound=True),
                             message("Carl", "Yo", "/inbox/c3", sound=True)]) == [True, True]
    two = server.wait_count(len(shown) + 2)[len(shown):]
    assert [n["replaces"] for n in two] == [0, 0]
    assert sorted(n["summary"] for n in two) == ["Ben", "Carl"]
    wait_until(lambda: sound.streams() >= 2, 10, message="a chime for the new pop-ups")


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


def reply_events(dashboard, after=0):
    return [e["detail"] for e in dashboard.observations(after, kind="event", name="quillmere:notification-reply")]


def reply_once_more(dashboard, server, after):
    """A new reply to a new pop-up, awaited in the page: every reply that still waited in the shell
    would come with it, so what came since `after` is then all there is to come."""
    shown = len(server.notifications())
    assert invoke(dashboard, "notify", message("Dora", "Still there?", "/inbox/c9", reply=True, force=True)) is True
    dora = server.wait_count(shown + 1)[shown]
    server.reply(dora["id"], "One more")
    dashboard.wait_for(lambda o: o["detail"]["text"] == "One more", kind="event",
                       name="quillmere:notification-reply", after=after, timeout=15)
    return reply_events(dashboard, after)


def test_a_reply_waits_for_the_router_and_reaches_a_read_conversation(shell, dashboard, reply_server):
    hidden(shell, dashboard)
    server = reply_server
    assert invoke(dashboard, "notify", message("Anna", "Hello?", "/inbox/c1", reply=True)) is True
    (anna,) = server.wait_count(1)
    # The conversation is read meanwhile: the pop-up goes, what the agent typed into it still counts.
    assert invoke(dashboard, "dismiss_notifications", {"url": "/inbox/c1"}) is None
    wait_until(lambda: anna["id"] in server.closed(), 10, message="withdrawn")
    mark = dashboard.mark()
    server.reply(anna["id"], "Sorry for the wait")
    assert dashboard.wait_for(kind="event", name="quillmere:notification-reply", after=mark,
                              timeout=10)["detail"] == {"url": "/inbox/c1", "text": "Sorry for the wait"}

    # A page of the dashboard's origin without the router (a sign-in page): the reply waits.
    assert invoke(dashboard, "notify", message("Ben", "Hi", "/inbox/c2", reply=True)) is True
    (ben,) = server.wait_count(2)[1:]
    mark = dashboard.mark()
    dashboard.run_js("location.href = '/__test/page?title=Sign%20in'; return 1;")
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=15)
    refused = "notification replies wait for the dashboard's router"
    before = shell.log_text().count(refused)
    server.reply(ben["id"], "On my way")
    # The shell offers it, is refused, and offers it again later.
    wait_until(lambda: shell.log_text().count(refused) >= before + 2, 15,
               message="the reply offered twice to the page without the router")
    assert reply_events(dashboard, mark) == [], "nothing for a page without the router"
    dashboard.run_js("window.__quillmere = {navigate() {}}; return 1;")
    event = dashboard.wait_for(kind="event", name="quillmere:notification-reply", after=mark, timeout=15)
    assert event["detail"] == {"url": "/inbox/c2", "text": "On my way"}
    assert [e["text"] for e in reply_once_more(dashboard, server, mark)] == ["On my way", "One more"], \
        "handed over once"
    assert "On my way" not in shell.log_text() and "Sorry for the wait" not in shell.log_text()


def test_a_reply_waiting_at_quit_arrives_after_the_next_start(shell, reply_server):
    # The dashboard is down: the start page shows, and the reply has to wait.
    shell.start("--test-notification", "--open=/inbox/c1")
    (shown,) = reply_server.wait_count(1, timeout=30)
    reply_server.reply(shown["id"], "Kept over a restart")
    shell.wait_log(r"notification reply for /inbox/c1 waits for the dashboard")
    kept = shell.env.data_home / IDENT / "notification-replies.json"
    assert kept.exists()
    assert stat.S_IMODE(kept.stat().st_mode) == 0o600, "readable by the user alone"
    assert shell.terminate() == 0

    dashboard = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    try:
        shell.start()
        shell.wait_log(r"notification replies kept from the last run: 1$")
        event = dashboard.wait_for(kind="event", name="quillmere:notification-reply", timeout=60)
        assert event["detail"] == {"url": "/inbox/c1", "text": "Kept over a restart"}
        wait_until(lambda: not kept.exists(), 10, message="the file removed once handed over")
        assert shell.terminate() == 0
        mark = dashboard.mark()
        started(shell, dashboard)
        assert [e["text"] for e in reply_once_more(dashboard, reply_server, mark)] == ["One more"], "exactly once"
        assert all("Kept over a restart" not in shell.log_text(run=run) for run in range(len(shell.runs)))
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
