"""The application menu's keyboard shortcuts on the real binary: the dashboard's areas, zoom by
exact steps, and Quit."""
import json

from quillmere_harness import wait_until

IDENT = "com.orvane.quillmere.desktop"


def press(shell, keys):
    shell.xdotool("windowactivate", "--sync", str(shell.wait_window().id), "key", keys)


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

    dpr = lambda: dashboard.run_js("return devicePixelRatio;")  # noqa: E731
    for keys, zoom in [("ctrl+equal", 1.1), ("ctrl+equal", 1.2), ("ctrl+minus", 1.1), ("ctrl+0", 1.0),
                       ("ctrl+minus", 0.9)]:
        press(shell, keys)
        wait_until(lambda: abs(dpr() - zoom) < 0.01, 10, message=f"zoom {zoom} after {keys}")
    settings = json.loads((shell.env.data_home / IDENT / "settings.json").read_text())
    assert abs(settings["zoom"] - 0.9) < 1e-9

    mark = dashboard.mark()
    press(shell, "ctrl+r")
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=15)

    press(shell, "ctrl+q")
    assert shell.wait_exit(15) == 0
