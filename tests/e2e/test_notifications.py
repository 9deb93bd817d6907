"""Desktop notifications on the real binary, with a mock notification server on the private
session bus: shown and suppressed, a click reaching the dashboard's router, the test
notification, the fallback without a server, the permission and push state, and the trace."""
import json
import subprocess
import time

import dbus
import pytest

from harness_desktop import kill_tree, wait_until

IDENT = "com.orvane.quillmere.desktop"
SERVER = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


class NotificationServer:
    """python3-dbusmock's notification daemon: records Notify calls, emits signals on request."""

    def __init__(self, desktop, log_dir, capabilities=None):
        self.bus = dbus.bus.BusConnection(desktop.dbus_address)
        self.log = open(log_dir / "dbusmock.log", "ab")
        parameters = ["-p", json.dumps({"capabilities": capabilities})] if capabilities else []
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                                      *parameters],
                                     env={"DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address, "PATH": "/usr/bin:/bin"},
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(lambda: self.bus.name_has_owner(SERVER), 15, message="mock notification server")
        self.mock = dbus.Interface(self.bus.get_object(SERVER, PATH), MOCK)

    def notifications(self):
        """Each Notify call as a dict, in order, with the id the mock gave it: a replacement keeps the
        replaced id, any other takes the next of 1, 2, 3…"""
        out = []
        next_id = 1
        for _, args in self.mock.GetMethodCalls("Notify"):
            app, replaces, icon, summary, body, actions, hints, timeout = args
            if replaces:
                number = int(replaces)
            else:
                number, next_id = next_id, next_id + 1
            out.append({"id": number, "app": str(app), "replaces": int(replaces), "icon": str(icon),
                        "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                        "hints": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else str(v))
                                  for k, v in hints.items()},
                        "timeout": int(timeout)})
        return out

    def wait_count(self, n, timeout=10):
        return wait_until(lambda: (lambda got: got if len(got) >= n else None)(self.notifications()), timeout,
                          message=f"{n} notification(s) at the server")

    def click(self, notification_id, action="default"):
        self.mock.EmitSignal(SERVER, "ActionInvoked", "us", [dbus.UInt32(notification_id), action])

    def reply(self, notification_id, text):
        self.mock.EmitSignal(SERVER, "NotificationReplied", "us", [dbus.UInt32(notification_id), text])

    def closed(self):
        """The ids the shell asked to close, in order."""
        return [int(args[0]) for _, args in self.mock.GetMethodCalls("CloseNotification")]

    def set_quiet(self, quiet):
        """Do-not-disturb: the server's Inhibited property, changed with its PropertiesChanged signal."""
        props = dbus.Interface(self.bus.get_object(SERVER, PATH), "org.freedesktop.DBus.Properties")
        if not getattr(self, "_inhibited", False):
            self.mock.AddProperty(SERVER, "Inhibited", dbus.Boolean(False))
            self._inhibited = True
        props.Set(SERVER, "Inhibited", dbus.Boolean(quiet))

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self.log.close()
        self.bus.close()


@pytest.fixture
def server(desktop, shell_env):
    s = NotificationServer(desktop, shell_env.root)
    yield s
    s.stop()


def invoke(dashboard, command, args=None):
    body = (f"return await window.__QUILLMERE_IPC.invoke({json.dumps(command)}, {json.dumps(args or {})})"
            ".then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}));")
    reply = dashboard.run_js(body)
    assert reply["ok"], reply
    return reply["value"]


def started(shell, dashboard, *args, **kw):
    mark = dashboard.mark()
    shell.start(*args, **kw)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    # Past the shell's own end of the load, which announces permission and push.
    dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=15)


def test_shown_in_the_background_suppressed_in_front(shell, dashboard, server):
    started(shell, dashboard)
    shell.wait_window()
    wait_until(shell.is_active, 10, message="window focused")
    message = {"title": "Anna <Berg>", "body": "Hi & <b>welcome</b>\r\nsecond line", "url": "/inbox/7", "sound": True}
    assert invoke(dashboard, "notify", message) is False
    shell.wait_log(r"notify: shown=false focused=true visible=true force=false sound=true")
    assert invoke(dashboard, "notify", dict(message, force=True)) is True
    shell.launch_second("--test-window=minimized")
    wait_until(shell.is_minimized, 10, message="minimised")
    assert invoke(dashboard, "notify", message) is True
    shell.wait_log(r"notify: shown=true focused=\w+ visible=false force=false sound=true")

    first, second = server.wait_count(2)
    # One conversation: the second takes the first one's place.
    assert first == second | {"id": 1, "replaces": 0}
    assert second["replaces"] == 1
    assert first["app"] == "Quillmere" and first["replaces"] == 0 and first["icon"] == IDENT
    assert first["summary"] == "Anna <Berg>"
    # The mock reads body markup, so the body is escaped; the carriage return is a space.
    assert first["body"] == "Hi &amp; &lt;b&gt;welcome&lt;/b&gt; \nsecond line"
    assert first["actions"][0] == "default"
    assert first["hints"] == {"desktop-entry": IDENT, "suppress-sound": True}
    assert first["timeout"] == -1


@pytest.mark.smoke
def test_a_click_opens_the_conversation(shell, dashboard, server):
    started(shell, dashboard)
    shell.wait_window()
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    assert invoke(dashboard, "notify", {"title": "Anna", "body": "Hi", "url": "/inbox/7"}) is True
    assert invoke(dashboard, "notify", {"title": "Ben", "body": "Yo", "url": "inbox/8"}) is True  # not a route
    (anna, ben) = server.wait_count(2)
    mark = dashboard.mark()

    # Not ours, or not the default action: nothing happens.
    server.click(99)
    server.click(anna["id"], "other")
    time.sleep(1)
    assert not shell.is_viewable()
    assert not dashboard.observations(mark, kind="route")

    server.click(anna["id"])
    dashboard.wait_for(kind="route", path="/inbox/7", after=mark, timeout=10)
    shell.wait_window(timeout=10)
    assert shell.log_text().count("deep link quillmere://inbox/7 → /inbox/7") == 1

    # The other one opens the window on no particular screen.
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden again")
    mark = dashboard.mark()
    server.click(ben["id"])
    shell.wait_window(timeout=10)
    time.sleep(0.5)
    assert not dashboard.observations(mark, kind="route")


def test_test_notification_first_launch_and_handed_over(shell, dashboard, server):
    started(shell, dashboard, "--test-notification", "--open=/inbox/7", "--sound-name=message-new-instant")
    (shown,) = server.wait_count(1, timeout=10)
    assert (shown["summary"], shown["body"]) == ("Test notification", "If you can read this, notifications work.")
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::links: test notification shown: true")
    mark = dashboard.mark()
    server.click(shown["id"])
    dashboard.wait_for(kind="route", path="/inbox/7", after=mark, timeout=10)

    # Handed to the running shell: shown about two seconds later; the window stays as it is.
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    sent = time.monotonic()
    rc, _ = shell.launch_second("--test-notification", "--open=/customers/AbC-9")
    assert rc == 0
    server.wait_count(2, timeout=10)
    assert time.monotonic() - sent >= 1.5
    assert not shell.is_viewable()
    mark = dashboard.mark()
    server.click(2)
    dashboard.wait_for(kind="route", path="/customers/AbC-9", after=mark, timeout=10)


def test_without_a_notification_server(shell, dashboard):
    started(shell, dashboard)
    shell.launch_second("--test-window=minimized")
    wait_until(shell.is_minimized, 10, message="minimised")
    assert invoke(dashboard, "notify", {"title": "Anna", "body": "Hi", "sound": True}) is False
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::commands: toast failed \(org\.freedesktop\.DBus\.Error\.\w+.*\); "
                   r"trying the notification plugin")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::commands: notification failed: ")
    assert shell.running


def test_permission_and_push_state(shell, dashboard, tmp_path):
    mark = dashboard.mark()
    first_file = tmp_path / "first.json"
    started(shell, dashboard, f"--test-push-token={first_file}")
    # No notification server runs, and the bus cannot start one.
    dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail={"permission": "denied"},
                       after=mark, timeout=10)
    events = dashboard.observations(mark, kind="event")
    assert {"name": "quillmere:push", "detail": {"state": "unavailable"}} in \
        [{"name": e["name"], "detail": e["detail"]} for e in events]
    assert dashboard.run_js("return window.__QUILLMERE_DESKTOP.push;") == {"state": "unavailable"}
    assert dashboard.run_js("return window.__QUILLMERE_DESKTOP.notificationPermission;") == "denied"
    assert invoke(dashboard, "notification_permission") == "denied"
    assert invoke(dashboard, "enable_notifications") is None
    assert invoke(dashboard, "notification_permission") == "denied"
    assert invoke(dashboard, "push_registration") == {"state": "unavailable"}
    assert first_file.read_text() == '{\n  "state": "unavailable"\n}'
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::push: push: registration written to " + str(first_file))

    # A reload is announced afresh, also when the page dropped the bootstrap object.
    mark = dashboard.mark()
    dashboard.run_js("delete window.__QUILLMERE_DESKTOP; location.reload(); return 1;")
    dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=15)

    second_file = tmp_path / "second.json"
    assert shell.launch_second(f"--test-push-token={second_file}")[0] == 0
    wait_until(second_file.exists, 10, message="snapshot of a second launch")
    shell.launch_second(f"--test-push-token={tmp_path}/missing/x.json")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::push: push: cannot write " + str(tmp_path) + "/missing/x.json: ")


def test_trace_of_a_run(shell, dashboard, server, tmp_path):
    trace = tmp_path / "trace.jsonl"
    trace.write_text('{"earlier":"run"}\n')
    started(shell, dashboard, f"--notify-trace={trace}")
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::trace: notification trace → " + str(trace))
    shell.wait_window()
    shell.launch_second("--test-window=closed")
    shell.launch_second("--test-window=front")
    secret = "the customer's words"
    assert invoke(dashboard, "notify", {"title": "Anna", "body": f"{secret} [nt:run-7]", "force": True}) is True
    invoke(dashboard, "set_badge", {"count": 5, "needsHuman": 2, "waiting": 3})
    invoke(dashboard, "trace", {"event": "custom.check", "data": {"src": "forged", "n": 1}})
    # A later launch's trace switch is ignored.
    other = tmp_path / "other.jsonl"
    shell.launch_second(f"--notify-trace={other}")

    def lines():
        return [json.loads(line) for line in trace.read_text().splitlines()]
    wait_until(lambda: any(e.get("ev") == "custom.check" for e in lines()), 10, message="page event in the trace")
    events = lines()
    assert events[0] == {"earlier": "run"}, "appended to, never truncated"
    for raw in trace.read_text().splitlines()[1:]:
        keys = list(json.loads(raw))
        assert keys == sorted(keys), raw
    shell_events = [e for e in events[1:] if e["src"] == "shell"]
    start = shell_events[0]
    assert start["ev"] == "start"
    assert {k: start[k] for k in ("version", "flavour", "appUrl", "identifier", "debug")} == {
        "version": "1.0.5", "flavour": "demo", "appUrl": "http://127.0.0.1:8765", "identifier": IDENT,
        "debug": False}
    assert start["pid"] == shell.pid
    names = [e["ev"] for e in shell_events]
    assert "push" in names and next(e for e in shell_events if e["ev"] == "push")["state"] == "unavailable"
    assert {"window.hide", "window.show", "window.test", "window.focus", "notify", "badge"} <= set(names)
    notify = next(e for e in shell_events if e["ev"] == "notify")
    assert list(notify) == ["ev", "focused", "force", "mark", "minimized", "show", "sound", "src", "t", "visible"]
    assert notify["mark"] == "[nt:run-7]" and notify["show"] is True and notify["force"] is True
    badge = next(e for e in shell_events if e["ev"] == "badge" and e["count"] == 5)
    assert (badge["needsHuman"], badge["waiting"]) == (2, 3)
    custom = next(e for e in events[1:] if e["ev"] == "custom.check")
    assert custom["src"] == "page" and custom["n"] == 1
    assert secret not in trace.read_text()
    assert not other.exists()


def test_do_not_disturb_holds_pop_ups_back(shell, dashboard, server, tmp_path):
    server.mock.AddProperty(SERVER, "Inhibited", True)
    props = dbus.Interface(server.bus.get_object(SERVER, PATH), "org.freedesktop.DBus.Properties")
    trace = tmp_path / "trace.jsonl"
    started(shell, dashboard, f"--notify-trace={trace}", hidden=True)
    message = {"title": "Anna", "body": "Hi [nt:q-1]", "sound": True}

    assert invoke(dashboard, "notify", message) is False
    invoke(dashboard, "set_badge", {"count": 2})
    props.Set(SERVER, "Inhibited", False)
    wait_until(lambda: invoke(dashboard, "notify", dict(message, body="Hi [nt:q-2]")), 10,
               message="a pop-up once the desktop allows it again")
    props.Set(SERVER, "Inhibited", True)
    wait_until(lambda: not invoke(dashboard, "notify", dict(message, body="Hi [nt:q-3]", force=True)), 10,
               message="quiet again, forced or not")
    assert [n["body"] for n in server.notifications()] == ["Hi [nt:q-2]"]

    events = [json.loads(line) for line in trace.read_text().splitlines()]
    quiet = [e for e in events if e["ev"] == "notify" and e.get("reason") == "do-not-disturb"]
    assert [e["mark"] for e in quiet][:1] == ["[nt:q-1]"] and quiet[-1]["mark"] == "[nt:q-3]"
    assert all(e["show"] is False for e in quiet)
    assert any(e["ev"] == "badge" and e["count"] == 2 for e in events), "the badge goes on meanwhile"


def test_hidden_message_text(shell, dashboard, server):
    started(shell, dashboard)
    window = shell.wait_window()
    # File → "Hide Message Text in Notifications", the second entry.
    shell.xdotool("windowactivate", "--sync", str(window.id), "key", "--delay", "80", "alt+f", "Down", "Return")
    settings = shell.env.data_home / IDENT / "settings.json"
    wait_until(lambda: settings.exists() and json.loads(settings.read_text()).get("hideMessageText") is True, 10,
               message="the choice in settings.json")
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    assert invoke(dashboard, "notify", {"title": "Anna Berg", "body": "Where is my parcel?",
                                        "url": "/inbox/c2"}) is True
    shown = server.notifications()[-1]
    assert (shown["summary"], shown["body"]) == ("Quillmere", "New message")
    mark = dashboard.mark()
    server.mock.EmitSignal(SERVER, "ActionInvoked", "us", [dbus.UInt32(shown["id"]), "default"])
    dashboard.wait_for(kind="route", path="/inbox/c2", after=mark, timeout=15)
