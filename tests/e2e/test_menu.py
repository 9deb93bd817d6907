"""The application menu's keyboard shortcuts on the real binary: the dashboard's areas, zoom by
exact steps, and Quit."""
import json

from harness_desktop import wait_until
from harness_shell import page_zoom
from test_tray import watcher  # noqa: F401  (a fixture)

IDENT = "com.orvane.quillmere.desktop"


def press(shell, keys):
    shell.xdotool("windowactivate", "--sync", str(shell.wait_window().id), "key", "--delay", "80", *keys.split())


def test_shortcuts_reach_routes_zoom_and_quit(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")

    for keys, route in [("ctrl+2", "/customers"), ("ctrl+3", "/messenger"), ("ctrl+4", "/chatbot"),
                        ("ctrl+1", "/inbox"), ("ctrl+shift+h", "/"), ("ctrl+comma", "/?settings=profile")]:
        mark = dashboard.mark()
        press(shell, keys)
        dashboard.wait_for(kind="route", path=route, after=mark, timeout=10)

    zoom_now = lambda: page_zoom(dashboard)  # noqa: E731
    for keys, zoom in [("ctrl+equal", 1.1), ("ctrl+equal", 1.2), ("ctrl+minus", 1.1), ("ctrl+0", 1.0),
                       ("ctrl+minus", 0.9)]:
        press(shell, keys)
        wait_until(lambda: abs(zoom_now() - zoom) < 0.01, 10, message=f"zoom {zoom} after {keys}")
    settings = json.loads((shell.env.data_home / IDENT / "settings.json").read_text())
    assert abs(settings["zoom"] - 0.9) < 1e-9

    mark = dashboard.mark()
    press(shell, "ctrl+r")
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=15)

    press(shell, "ctrl+q")
    assert shell.wait_exit(15) == 0


def test_edit_and_window_entries(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")
    dashboard.run_js("const i = document.createElement('input'); i.id = 'e2e-field'; i.value = 'hello there';"
                     "document.body.prepend(i); i.focus(); return true;")
    field = lambda: dashboard.run_js("return document.getElementById('e2e-field').value;")  # noqa: E731

    # The Edit entries' standard keys act on the focused field.
    for keys, value in [("ctrl+a ctrl+x", ""), ("ctrl+v ctrl+v", "hello therehello there"), ("ctrl+z", "hello there")]:
        press(shell, keys)
        wait_until(lambda: field() == value, 10, message=f"the field after {keys}: {field()!r}")

    # The Window menu by its access key: Minimize and Maximize act on the window.
    press(shell, "alt+w m")
    wait_until(shell.is_minimized, 10, message="minimized from the Window menu")
    shell.activate()
    wait_until(lambda: not shell.is_minimized(), 10, message="back from minimized")
    press(shell, "alt+w x")
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in shell.window_state()["net_wm_state"], 10,
               message="maximized from the Window menu")


def test_start_at_login_marks_alike(shell, dashboard, watcher):
    from test_tray import started_tray
    tray = started_tray(shell, dashboard, watcher)
    autostart = shell.env.config_home / "autostart" / f"{IDENT}.desktop"
    # File → the third entry, "Start at Login", from the keyboard.
    press(shell, "alt+f Down Down Return")
    wait_until(autostart.exists, 10, message="the autostart entry from the File menu")
    wait_until(lambda: tray.entry("Start at Login")["toggle-state"] == 1, 10, message="the tray's mark on")
    tray.click("Start at Login")
    wait_until(lambda: not autostart.exists(), 10, message="the autostart entry gone through the tray")
    assert tray.entry("Start at Login")["toggle-state"] == 0
