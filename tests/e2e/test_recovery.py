"""A dashboard that goes away after start: the window falls back to the start page, never the
engine's error page, and returns to the dashboard by itself once it answers again."""
from harness_dashboard import Dashboard, demo_server
from harness_desktop import wait_until


def test_reload_while_the_dashboard_is_down(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    window = shell.wait_window()

    dashboard.stop()
    since = shell.log_mark()
    shell.xdotool("windowactivate", "--sync", str(window.id), "key", "ctrl+r")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::window: http://127\.0\.0\.1:8765/\S* could not be loaded: "
                   r"showing the start page until the dashboard answers", since=since)
    # The start page itself, not the engine's error page nor a blank window.
    shell.wait_shown(r"^app://localhost/index\.html", since=since)
    # The same dashboard back on its address (a server application runs only once).
    back = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    back.wait_for(kind="load", frame="top", timeout=40)
    assert back.run_js("return location.origin;") == back.origin
