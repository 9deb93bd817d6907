"""A click on the close button is answered every time, however busy the window has been.

Each round works the window the way a day of use does (deep links from second launches, the
--test-window switch, links and pop-ups the navigation policy sends to the system browser,
open_external, a move to the dashboard's second origin), brings it back to the front and closes it
once: the close-hint dialog, or the window going away at once when the hint was already shown,
must follow within a few seconds.
"""
import json

from harness_desktop import wait_until

IDENT = "com.orvane.quillmere.desktop"
DIALOG_TITLE = "Quillmere keeps running"
ANSWER_TIMEOUT = 5  # a close is answered at once; this only absorbs a loaded machine

LINKS = [
    ("quillmere://inbox/", "/inbox"), ("quillmere://inbox/{n}", "/inbox/{n}"),
    ("quillmere://customers/AbC-{n}", "/customers/AbC-{n}"), ("quillmere://settings", "/?settings=profile"),
    ("quillmere://settings/notifications", "/?settings=notifications"), ("quillmere://home", "/"),
    ("quillmere://inbox?tab=mine&r={n}", "/inbox?tab=mine&r={n}"), ("quillmere://support/{n}", "/support/{n}"),
    ("quillmere://questions", "/questions"), ("quillmere://messenger/{n}", "/messenger/{n}"),
    ("quillmere://chatbot", "/chatbot"), ("quillmere://inbox/{n}", "/inbox/{n}"),
]


def settings_path(env):
    return env.data_home / IDENT / "settings.json"


def settings(env):
    path = settings_path(env)
    return json.loads(path.read_text()) if path.exists() else {}


def forget_close_hint(env):
    """As if the hint had never been shown (the shell reads the file on every close)."""
    values = settings(env)
    values.pop("closeHint", None)
    settings_path(env).parent.mkdir(parents=True, exist_ok=True)
    settings_path(env).write_text(json.dumps(values))


def dialog(shell):
    return next((w for w in shell.windows() if shell._title(w) == DIALOG_TITLE and shell._viewable(w)), None)


def x_windows(shell):
    """What the shell has on the X server, for failure messages: id, title, map state, WM_STATE, size."""
    out = []
    for w in shell.windows():
        try:
            g, attrs = w.get_geometry(), w.get_attributes()
        except Exception:  # gone meanwhile
            continue
        out.append((hex(w.id), shell._title(w), attrs.map_state, shell._prop(w, "WM_STATE"), g.width, g.height))
    return out


def second(shell, *args):
    rc, _ = shell.launch_second(*args)
    assert rc == 0, shell.second_output()


def start(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", origin=dashboard.origin, after=mark, timeout=25)
    shell.wait_window()


def go_to(dashboard, origin):
    """Move the main window's top document to origin (the page's own hooks report the load)."""
    mark = dashboard.mark()
    dashboard.run_js(f"location.href = {json.dumps(origin + '/inbox')}; return 1;")
    dashboard.wait_for(kind="load", frame="top", origin=origin, after=mark, timeout=15)


def switch(shell, state, n):
    checks = {"minimized": shell.is_minimized, "front": lambda: shell.is_viewable() and not shell.is_minimized(),
              "closed": lambda: not shell.is_viewable()}
    second(shell, f"--test-window={state}")
    wait_until(checks[state], 10, message=f"--test-window={state} (round {n})")


def busy_round(shell, dashboard, n, page_work_while):
    """Links, window switches, then page activity with the window in state page_work_while."""
    env = shell.env
    for link, route in LINKS:
        link, route = link.format(n=n), route.format(n=n)
        mark = dashboard.mark()
        second(shell, link)
        dashboard.wait_for(kind="route", path=route, after=mark, timeout=10)

    for state in ("minimized", "front", "closed", "front"):
        switch(shell, state, n)
    if page_work_while != "front":
        switch(shell, page_work_while, n)

    invoke = "return await window.__QUILLMERE_IPC.invoke('open_external', {url: %s});"
    handed_out = [
        ("location.href = 'https://example.org/docs/%d';" % n, r"^https://example\.org/docs/%d$" % n),
        ("location.href = 'http://localhost:8765/inbox/%d';" % n, r"^http://localhost:8765/inbox/%d$" % n),
        ("window.open('https://example.net/popup/%d');" % n, r"^https://example\.net/popup/%d$" % n),
        ("window.open('/inbox/popup-%d');" % n, r"/inbox/popup-%d$" % n),
        (invoke % json.dumps(f"https://example.com/external/{n}"), r"^https://example\.com/external/%d$" % n),
    ]
    for script, expected in handed_out:
        dashboard.run_js(script + " return 1;")
        env.wait_opened(expected)

    # Another origin: the engine swaps a new render widget into the window's view.
    go_to(dashboard, dashboard.extra_origin)


def close_once(shell, n):
    """One close request; returns what answered it ("dialog" or "hidden")."""
    w = shell.wait_window()
    before = x_windows(shell)
    shell.close_window()

    def answered():
        if dialog(shell) is not None:
            return "dialog"
        return "hidden" if not shell.is_viewable() else None
    try:
        return wait_until(answered, ANSWER_TIMEOUT, interval=0.05, message=f"an answer to the close (round {n})")
    except AssertionError:
        raise AssertionError(
            f"round {n}: close sent to {hex(w.id)} went unanswered for {ANSWER_TIMEOUT}s "
            f"(settings {settings(shell.env)}); windows before: {before}; now: {x_windows(shell)}") from None


# (window state during the page activity, how the window comes back, close hint already shown)
ROUNDS = [("front", "deep link", False), ("minimized", "--test-window=front", True),
          ("closed", "deep link", False), ("closed", "plain launch", True)]


def test_every_close_request_is_answered_after_a_busy_session(shell, dashboard):
    start(shell, dashboard)
    for n, (page_work_while, back_by, hint_shown) in enumerate(ROUNDS, 1):
        if n > 1:
            go_to(dashboard, dashboard.origin)
        if not hint_shown:
            forget_close_hint(shell.env)
        busy_round(shell, dashboard, n, page_work_while)

        if back_by == "deep link":
            mark = dashboard.mark()
            second(shell, f"quillmere://inbox/{n}")
            dashboard.wait_for(kind="route", path=f"/inbox/{n}", origin=dashboard.extra_origin, after=mark,
                               timeout=10)
        elif back_by == "plain launch":
            second(shell)
        else:
            second(shell, back_by)

        answer = close_once(shell, n)
        if not hint_shown:
            # The dialog explains; the window stays until it is dismissed.
            assert answer == "dialog", f"round {n}: the window went away without the hint"
            assert settings(shell.env).get("closeHint") is True
            assert shell.is_viewable()
            shell.xdotool("windowactivate", "--sync", str(dialog(shell).id), "key", "Return")
            wait_until(lambda: not shell.is_viewable(), 10, message=f"window hidden after the dialog (round {n})")
        else:
            assert answer == "hidden", f"round {n}: the hint came again"
            assert dialog(shell) is None
        assert shell.running
        second(shell)  # a plain launch brings the window back for the next round
        shell.wait_window()
