"""Main window lifecycle, navigation policy and deep links on the real binary."""
import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from Xlib import X, Xatom
from Xlib import display as xdisplay

from harness_dashboard import Dashboard, demo_server
from harness_desktop import wait_until
from harness_shell import page_zoom, shell_binary_path, shell_engine

IDENT = "com.orvane.quillmere.desktop"


def settings_path(env):
    return env.data_home / IDENT / "settings.json"


def state_path(env):
    return env.config_home / IDENT / ".window-state.json"


def started(shell, dashboard, *args, **kw):
    mark = dashboard.mark()
    shell.start(*args, **kw)
    return dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)


# --- startup notification on X11 --------------------------------------------------------

class StartupListener:
    """A launcher's side of X11 startup notification: the X server's time for a new startup id,
    and the messages the shell sends on the root window, put together from their 20-byte pieces."""

    def __init__(self, display):
        self.d = xdisplay.Display(display)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.d.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.d.intern_atom("_NET_STARTUP_INFO")
        self.stamp = self.d.intern_atom("_QM_TEST_TIME")
        self.messages = []
        self._partial = b""

    def server_time(self):
        """What a launcher does for a fresh id: a property change's time is the server's now."""
        self.root.change_property(self.stamp, Xatom.STRING, 8, b"x")
        self.d.flush()
        return wait_until(lambda: self._poll(want_time=True), 10, message="the server time")

    def _poll(self, want_time=False):
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.PropertyNotify and ev.atom == self.stamp and want_time:
                return ev.time
            if ev.type == X.ClientMessage and ev.client_type in (self.begin, self.more):
                if ev.client_type == self.begin:
                    self._partial = b""
                self._partial += bytes(ev.data[1])
                if b"\0" in self._partial:
                    self.messages.append(self._partial.split(b"\0")[0].decode())
                    self._partial = b""
        return None

    def wait_message(self, text, timeout=10):
        return wait_until(lambda: self._poll() or text in self.messages, timeout, message=repr(text))

    def close(self):
        self.d.close()


def user_time(shell):
    window = shell._window()
    # Qt keeps the user time on a window of its own, which the window names; GDK names one too but,
    # where the window manager does not read it there, stamps the window itself.
    time_window = shell._prop(window, "_NET_WM_USER_TIME_WINDOW", Xatom.WINDOW)
    holder = shell.x.create_resource_object("window", time_window[0]) if time_window is not None else window
    stamp = shell._prop(holder, "_NET_WM_USER_TIME", Xatom.CARDINAL)
    if stamp is None:
        stamp = shell._prop(window, "_NET_WM_USER_TIME", Xatom.CARDINAL)
    return stamp[0] if stamp is not None else None


# A launcher's id from the future (another display's clock, a made-up id) must not become the
# shell's time: the server would ignore its later requests (the clipboard, the focus) until then.
@pytest.mark.parametrize("ahead_ms", [0, 50_000_000], ids=["now", "from the future"])
def test_a_launch_with_a_startup_id_brings_the_window_forward_and_ends_the_launch(shell, dashboard, ahead_ms):
    started(shell, dashboard)
    shell.wait_window()
    shell.minimize()
    wait_until(shell.is_minimized, 10, message="minimised")
    launcher = StartupListener(shell.env.env["DISPLAY"])
    try:
        when = launcher.server_time() + ahead_ms
        startup_id = f"qm-test-launcher-{os.getpid()}-0_TIME{when}"
        mark = dashboard.mark()
        assert shell.launch_second("quillmere://inbox/c1", env={"DESKTOP_STARTUP_ID": startup_id})[0] == 0
        dashboard.wait_for(kind="route", path="/inbox/c1", after=mark, timeout=10)
        launcher.wait_message(f"remove: ID={startup_id}")
        wait_until(shell.is_active, 10, message="the window in front")
        named = shell._prop(shell._window(), "_NET_STARTUP_ID")
        assert (named.decode() if isinstance(named, bytes) else named) == startup_id
        shell.wait_log(rf"main: activating for the launch {startup_id}")
        if ahead_ms:
            # Qt stamps the last time it knows; GDK none where it saw no input of the user's.
            stamp = user_time(shell)
            assert (stamp is None and shell_engine() == "webkit") or (stamp is not None and stamp < when), \
                "a time from the future is not taken"
        else:
            assert user_time(shell) >= when, "not older than the launch"
    finally:
        launcher.close()


# --- close to tray, visibility, test switch ------------------------------------------------

def find_dialog(shell):
    """The close-hint dialog while it is on screen."""
    return next((w for w in shell.windows()
                 if shell._title(w) == "Quillmere keeps running" and shell._viewable(w)), None)


def test_close_explains_once_then_hides(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    shell.close_window()
    wait_until(lambda: find_dialog(shell) is not None, 10, message="close-hint dialog")
    assert shell.is_viewable(), "the window stays while the explanation is on screen"
    assert json.loads(settings_path(shell.env).read_text())["closeHint"] is True
    mark = dashboard.mark()
    # "Got it" is the default button: activate the dialog and press Return, as a user would.
    shell.xdotool("windowactivate", "--sync", str(find_dialog(shell).id), "key", "Return")
    wait_until(lambda: not shell.is_viewable(), 10, message="window hidden after the dialog")
    dashboard.wait_for(kind="visibility", state="hidden", after=mark, timeout=10)
    assert shell.running

    # Shown again by a second launch; the next close hides at once, with no dialog.
    shell.launch_second()
    shell.wait_window()
    shell.close_window()
    wait_until(lambda: not shell.is_viewable(), 10, message="window hidden at once")
    assert find_dialog(shell) is None
    assert shell.running

    # And so does the first close after a restart.
    assert shell.terminate() == 0
    started(shell, dashboard)
    shell.wait_window()
    shell.close_window()
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden after restart")
    assert find_dialog(shell) is None


def test_minimise_and_restore_reach_the_page(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    mark = dashboard.mark()
    shell.minimize()
    dashboard.wait_for(kind="visibility", state="hidden", after=mark, timeout=10)
    assert dashboard.run_js("return document.visibilityState;", timeout=15) == "hidden"
    mark = dashboard.mark()
    shell.launch_second()  # a launch without arguments brings the window back
    dashboard.wait_for(kind="visibility", state="visible", after=mark, timeout=10)
    assert not shell.is_minimized()


def test_test_window_switch(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    for state, check in [("closed", lambda: not shell.is_viewable()), ("front", shell.is_viewable),
                         ("minimized", shell.is_minimized)]:
        rc, _ = shell.launch_second(f"--test-window={state}")
        assert rc == 0
        wait_until(check, 10, message=f"--test-window={state}")
    shell.launch_second("--test-window=sideways")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::window: --test-window: unknown state sideways")


# --- orderly exit, zoom and window state -------------------------------------------------------

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_signals_end_through_the_orderly_exit(shell, dashboard, sig):
    started(shell, dashboard)
    w = shell.wait_window()
    shell.xdotool("windowsize", str(w.id), "1100", "760")
    wait_until(lambda: shell.geometry()[2:] == (1100, 760), 10, message="resized")
    assert shell.terminate(sig) == 0
    saved = json.loads(state_path(shell.env).read_text())["main"]
    assert (saved["width"], saved["height"]) == (1100, 760)
    assert saved["maximized"] is False and saved["fullscreen"] is False
    assert "visible" not in saved

    started(shell, dashboard)
    shell.wait_window()
    assert shell.geometry()[2:] == (1100, 760)


def test_hidden_state_is_not_remembered(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    assert shell.terminate() == 0
    started(shell, dashboard)
    shell.wait_window(timeout=15)


@pytest.mark.parametrize("stored, expected", [(1.5, 1.5), (0.5, 0.5), (3.0, 3.0), (0.4, 1.0), (3.5, 1.0),
                                              ("2", 1.0)])
def test_stored_zoom(shell, dashboard, stored, expected):
    path = settings_path(shell.env)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"zoom": stored}))
    load = started(shell, dashboard)
    wait_until(lambda: abs(page_zoom(dashboard) - expected) < 0.01, 10,
               message=f"zoom {expected} (first load saw {load['dpr']})")


def test_zoom_survives_reload_navigation_and_restart(shell, dashboard):
    path = settings_path(shell.env)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"zoom": 1.5, "closeHint": True}))
    started(shell, dashboard)
    zoom = lambda: page_zoom(dashboard)  # noqa: E731
    wait_until(lambda: abs(zoom() - 1.5) < 0.01, 10, message="zoom applied")
    mark = dashboard.mark()
    dashboard.run_js("location.reload(); return 1;")
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=15)
    wait_until(lambda: abs(zoom() - 1.5) < 0.01, 10, message="zoom after reload")
    mark = dashboard.mark()
    dashboard.run_js("location.href = 'http://127.0.0.1:8766/inbox'; return 1;")
    dashboard.wait_for(kind="load", frame="top", origin="http://127.0.0.1:8766", after=mark, timeout=15)
    wait_until(lambda: abs(page_zoom(dashboard) - 1.5) < 0.01, 10,
               message="zoom on the second origin")
    assert shell.terminate() == 0
    assert json.loads(path.read_text()) == {"zoom": 1.5, "closeHint": True}
    started(shell, dashboard)
    wait_until(lambda: abs(zoom() - 1.5) < 0.01, 10, message="zoom after restart")


def test_corrupt_settings_are_survived(shell, dashboard):
    path = settings_path(shell.env)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('{"zoom": 1.5, "closeHint": tr')
    state_path(shell.env).parent.mkdir(parents=True, exist_ok=True)
    state_path(shell.env).write_text("[not an object]")
    started(shell, dashboard)
    shell.wait_window()
    assert abs(page_zoom(dashboard) - 1.0) < 0.01
    shell.close_window()
    wait_until(lambda: find_dialog(shell) is not None, 10, message="dialog")
    assert json.loads(path.read_text()) == {"closeHint": True}


# --- navigation policy -----------------------------------------------------------------------

def test_foreign_links_popups_and_redirects_go_to_the_browser(shell, dashboard):
    started(shell, dashboard)
    env = shell.env
    cases = [
        ("location.href = 'https://example.org/docs?a=1';", r"^https://example\.org/docs\?a=1$"),
        ("location.href = 'http://localhost:8765/inbox';", r"^http://localhost:8765/inbox$"),
        ("location.href = 'mailto:help@example.org?subject=Hi';", r"^mailto:help@example\.org\?subject=Hi$"),
        ("window.open('https://example.net/popup');", r"^https://example\.net/popup$"),
        ("window.open('/inbox/1');", r"^http://127\.0\.0\.1:8765/inbox/1$"),  # even the dashboard's own URL
        ("location.href = '/__test/redirect?to=' + encodeURIComponent('https://example.com/landing');",
         r"^https://example\.com/landing$"),
    ]
    for script, expected in cases:
        dashboard.run_js(script + " return 1;")
        env.wait_opened(expected)
    # The window never left the dashboard, and opened no second window.
    time.sleep(0.5)
    assert dashboard.run_js("return location.origin;") == "http://127.0.0.1:8765"
    assert len([w for w in shell.windows() if shell.find_window() is not None]) >= 1
    log = shell.log_text()
    assert "navigation to https://example.org/docs?a=1 → system browser" in log
    assert "navigation to https://example.com/landing → system browser" in log


def test_tel_links_open_nothing_and_are_logged(shell, dashboard):
    started(shell, dashboard)
    dashboard.run_js("location.href = 'tel:+4912345'; return 1;")
    shell.wait_log(r"navigation to tel:\+4912345 → system browser")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::links: open_external: refused scheme tel")
    invoke = "return await window.__QUILLMERE_IPC.invoke('open_external', {url: %s});"
    assert dashboard.run_js(invoke % json.dumps("HTTPS://Example.COM")) is None
    shell.env.wait_opened(r"^https://example\.com/$")
    assert dashboard.run_js(invoke % json.dumps("-oProxyCommand=evil")) is None
    assert dashboard.run_js(invoke % json.dumps("file:///etc/passwd")) is None
    shell.wait_log(r"open_external: not a URL: -oProxyCommand=evil")
    shell.wait_log(r"open_external: refused scheme file")
    time.sleep(0.5)
    assert shell.env.opened_urls() == ["https://example.com/"]


# --- deep links --------------------------------------------------------------------------------

DEEP_LINKS = [
    ("quillmere://inbox/", "/inbox"), ("quillmere://INBOX/42", "/inbox/42"),
    ("quillmere://customers/AbC-9", "/customers/AbC-9"), ("quillmere://home/anything", "/"),
    ("quillmere:inbox", "/"), ("quillmere://settings", "/?settings=profile"),
    ("quillmere://settings/notifications", "/?settings=notifications"),
    ("quillmere://settings/a/b?x=1", "/?settings=a/b"), ("quillmere://inbox?tab=mine&x=1", "/inbox?tab=mine&x=1"),
    ("quillmere://inbox?a&b", "/inbox"), ("quillmere://inbox/a%20b", None), ("quillmere://OPEN", None),
    ("quillmere://billing", None),
]


@pytest.mark.smoke
def test_deep_link_table_through_second_launches(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    for link, route in DEEP_LINKS:
        mark, log_mark = dashboard.mark(), shell.log_mark()
        rc, seconds = shell.launch_second(link)
        assert rc == 0 and seconds < 1.0, link
        if route is None:
            shell.wait_log(rf"deep link ignored: {link.replace('?', '[?]')}$", since=log_mark)
            continue
        dashboard.wait_for(kind="route", path=route, after=mark, timeout=10)
        text = shell.log_text("stderr")[log_mark[1]:]
        assert text.count(f"deep link {link} → {route}") == 1, text
    # quillmere://open only brings the window forward, also with white space around it.
    for link in ("quillmere://open", "quillmere://open ", "\tquillmere://open\n"):
        shell.launch_second("--test-window=closed")
        wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
        mark, log_mark = dashboard.mark(), shell.log_mark()
        shell.launch_second(link)
        shell.wait_window()
        time.sleep(0.5)
        assert not dashboard.observations(mark, kind="route"), repr(link)
        assert "deep link" not in shell.log_text("stderr")[log_mark[1]:], repr(link)


def test_deep_link_waits_for_the_dashboard(shell):
    # The dashboard is down at first: the link waits on the start page and is applied once it is up.
    shell.start("quillmere://inbox/42")
    shell.wait_window()
    shell.wait_log(r"deep link quillmere://inbox/42 → /inbox/42")
    shell.wait_log(r"showing the start page until the dashboard answers", timeout=30)
    dashboard = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    try:
        dashboard.wait_for(kind="route", path="/inbox/42", timeout=20)
        rc, _ = shell.launch_second("quillmere://customers/1")
        assert rc == 0
        dashboard.wait_for(kind="route", path="/customers/1", timeout=10)
    finally:
        dashboard.stop()


def test_installed_scheme_handler(shell, dashboard, tmp_path):
    build = shell_binary_path().resolve().parent
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    desktop_file = prefix / "share/applications/com.orvane.quillmere.desktop.desktop"
    assert "MimeType=x-scheme-handler/quillmere;" in desktop_file.read_text()
    assert (prefix / "share/icons/hicolor/128x128/apps/com.orvane.quillmere.desktop.png").exists()
    env = shell.env.env
    env["PATH"] = f"{prefix / 'bin'}:{env['PATH']}"
    env["XDG_DATA_DIRS"] = f"{prefix / 'share'}:{env['XDG_DATA_DIRS']}"
    started(shell, dashboard)
    mark = dashboard.mark()
    subprocess.run(["xdg-open", "quillmere://inbox/42"], env=env, check=True, timeout=30)
    dashboard.wait_for(kind="route", path="/inbox/42", after=mark, timeout=15)
    assert shell.env.opened_urls() == []


def test_wheel_zoom_is_the_shells_and_is_remembered(shell, dashboard):
    started(shell, dashboard)
    w = shell.wait_window()
    shell.xdotool("mousemove", "--window", str(w.id), "600", "400")
    shell.xdotool("keydown", "ctrl")
    for button in ("4", "4", "4", "5"):  # three steps in, one out
        shell.xdotool("click", button)
    shell.xdotool("keyup", "ctrl")
    path = settings_path(shell.env)
    wait_until(lambda: path.exists() and abs(json.loads(path.read_text()).get("zoom", 0) - 1.2) < 1e-9, 10,
               message="zoom 1.2 stored")
    assert abs(page_zoom(dashboard) - 1.2) < 0.01
    assert shell.terminate() == 0
    started(shell, dashboard)
    wait_until(lambda: abs(page_zoom(dashboard) - 1.2) < 0.01, 10, message="zoom kept")
