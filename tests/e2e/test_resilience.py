"""The window never stays blank and never loops: a renderer that ends is replaced at once (and, when
it keeps ending, after growing pauses on the start page), a page stuck in a script is asked about or
reloaded, a home answering 429 or 5xx waits on the start page without hammering the server, and a
wake-up from sleep tells the page and reloads a dashboard that failed meanwhile, once it is back.

The start page's words are read through the engine's DevTools endpoint, the shell's question through
the accessibility bus (as a screen reader reads it); the login manager is python3-dbusmock's on a
system bus of the test's own.

The tests run on the fast build, whose intervals are shorter (fast_timings.json), and read them from
the `timings` fixture; those marked FAST_AND_REAL check the real ones once more in the slow set."""
import asyncio
import json
import re
import subprocess
import time

import dbus
import pytest
from aiohttp import web

from conftest import FAST_AND_REAL
from harness_dashboard import Dashboard, ResettingServer, demo_server
from harness_desktop import Accessibility, PrivateBus, kill_tree, wait_until, words
from harness_shell import page_zoom, renderer_killed_words
from test_notifications import NotificationServer, invoke

IDENT = "com.orvane.quillmere.desktop"
WINDOW = r"quillmere_desktop_lib::window: "
# The shell's own ending of a stuck page's renderer, and the test's kill of one.
ENDED_BY_THE_SHELL = WINDOW + r"the dashboard's renderer was killed \(exit code 9\) at the shell's request$"


def killed():
    return WINDOW + r"the dashboard's renderer " + renderer_killed_words()


RELOADING = WINDOW + r"loading the dashboard again"
# What the user was promised: the dashboard is back at once, not after a timeout of some kind.
BACK_WITHIN_S = 5
START_PAGE = r"^app://localhost/index\.html\?"
START_PAGE_SHOWN = (r"WARN\s+" + WINDOW +
                    r"http://127\.0\.0\.1:8765/ {} showing the start page until the dashboard answers$")


class Home:
    """What the dashboard's documents answer (the API, the hooks and the static files stay as they are):
    a status, extra headers, or held back until released; every document request is recorded."""

    NOT_DOCUMENTS = ("/__", "/static/", "/v1/", "/favicon")

    def __init__(self):
        self.status = 200
        self.headers = {}
        self.body = "<!doctype html><title>Down</title><p>Down for maintenance</p>"
        self.holding = False
        self.stuck = True  # what /__resilience/stuck answers a page that keeps itself busy
        self.requests = []  # (monotonic time, path with query)
        # While set, each check the shell itself makes (not the page's own fetch) waits at the server
        # until the test sets its "released" ("answered" once the home has answered it); held_checks
        # has them in turn.
        self.hold_shell_checks = False
        self.held_checks = []

    def documents(self, path=None):
        return [(t, p) for t, p in self.requests if path is None or p.split("?")[0] == path]

    def checks(self):
        """The shell's checks of the home, on behalf of the start page."""
        return [(t, p) for t, p in self.requests if "desktop-check=" in p]

    @web.middleware
    async def middleware(self, request, handler):
        if request.path == "/__resilience/stuck":
            return web.Response(text="yes" if self.stuck else "no", headers={"Cache-Control": "no-store"})
        if request.method != "GET" or request.path.startswith(self.NOT_DOCUMENTS):
            return await handler(request)
        self.requests.append((time.monotonic(), request.path_qs))
        if (self.hold_shell_checks and "desktop-check=" in request.path_qs
                and request.headers.get("User-Agent", "").startswith("Quillmere-Desktop/")):
            held = {"released": False, "answered": False}
            self.held_checks.append(held)
            while not held["released"]:
                await asyncio.sleep(0.05)
            try:
                return await handler(request)
            finally:
                held["answered"] = True
        while self.holding:
            await asyncio.sleep(0.05)
        if self.status != 200:
            return web.Response(status=self.status, headers=dict(self.headers, **{"Cache-Control": "no-store"}),
                                text=self.body, content_type="text/html")
        return await handler(request)


@pytest.fixture
def home():
    return Home()


@pytest.fixture
def shell_binary(timed_shell_binary):
    return timed_shell_binary


@pytest.fixture
def dashboard_app(home):
    app = demo_server.make_app(test_hooks=True, message_interval=None)
    app.middlewares.insert(0, home.middleware)
    return app


def started(shell, dashboard, *args, **kw):
    mark = dashboard.mark()
    shell.start(*args, **kw)
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    # Past the shell's own end of the load, which announces permission and push.
    dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=15)
    return load


def settings_path(env):
    return env.data_home / IDENT / "settings.json"


def with_settings(env, **values):
    settings_path(env).parent.mkdir(parents=True, exist_ok=True)
    settings_path(env).write_text(json.dumps(values))


def zoom(dashboard):
    return page_zoom(dashboard)


# --- the renderer ends -------------------------------------------------------------------------

def test_a_killed_renderer_reloads_the_dashboard_at_once_as_it_was(shell, dashboard):
    with_settings(shell.env, zoom=1.5, closeHint=True)
    started(shell, dashboard)
    window = shell.wait_window()
    shell.xdotool("windowsize", str(window.id), "1100", "760")
    wait_until(lambda: shell.geometry()[2:] == (1100, 760), 10, message="resized")
    wait_until(lambda: abs(zoom(dashboard) - 1.5) < 0.01, 10, message="zoom 1.5")
    # On a screen of its own: the reload is of the page's current address, not of the home.
    mark = dashboard.mark()
    assert shell.launch_second("quillmere://customers/AbC-9")[0] == 0
    dashboard.wait_for(kind="route", path="/customers/AbC-9", after=mark, timeout=10)
    dashboard.run_js("window.__beforeTheCrash = true; return 1;")
    geometry = shell.geometry()

    mark, since = dashboard.mark(), shell.log_mark()
    shell.kill_renderers()
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=BACK_WITHIN_S)
    assert load["href"] == "http://127.0.0.1:8765/customers/AbC-9"
    assert load["hasIpc"] is True
    shell.wait_log(r"WARN\s+" + killed() + "$", since=since)
    shell.wait_log(r"INFO\s+" + RELOADING + "$", since=since)
    # A new document, with the window as it was.
    assert dashboard.run_js("return window.__beforeTheCrash === undefined;") is True
    assert abs(zoom(dashboard) - 1.5) < 0.01
    assert shell.is_viewable() and shell.geometry() == geometry
    assert "showing the start page" not in shell.log_text("stderr")[since[1]:]
    assert len(dashboard.observations(mark, kind="load", frame="top")) == 1


def test_a_renderer_killed_in_the_tray_reloads_without_showing_the_window(shell, dashboard):
    started(shell, dashboard)
    shell.wait_window()
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    mark, since = dashboard.mark(), shell.log_mark()
    shell.kill_renderers()
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=BACK_WITHIN_S)
    shell.wait_log(killed(), since=since)
    assert load["visibility"] == "hidden"
    time.sleep(1.5)
    assert not shell.is_viewable()
    assert dashboard.run_js("return document.visibilityState;") == "hidden"


@pytest.fixture
def reply_server(desktop, shell_env):
    s = NotificationServer(desktop, shell_env.root, capabilities="body actions inline-reply")
    yield s
    s.stop()


def landings(dashboard, after, path):
    """Each time the page was brought to path: by its router, or by a load of that address."""
    routes = dashboard.observations(after, kind="route", path=path)
    loads = [o for o in dashboard.observations(after, kind="load", frame="top")
             if o["href"] == "http://127.0.0.1:8765" + path]
    return routes + loads


def test_a_link_and_a_reply_that_come_while_the_renderer_is_gone_land_once(shell, dashboard, home, reply_server):
    started(shell, dashboard, hidden=True)
    assert invoke(dashboard, "notify", {"title": "Anna", "body": "Hello?", "url": "/inbox/c1", "reply": True}) is True
    (shown,) = reply_server.wait_count(1)

    # The new document is held back at the server: the link and the reply come while the page is gone.
    home.holding = True
    mark, since = dashboard.mark(), shell.log_mark()
    sent = len(home.requests)
    shell.kill_renderers()
    shell.wait_log(killed(), since=since)
    wait_until(lambda: len(home.requests) > sent, 15, message="the reload's request")
    assert shell.launch_second("quillmere://inbox/5")[0] == 0
    text = "Coming, Anna"
    reply_server.reply(shown["id"], text)
    shell.wait_log(r"deep link quillmere://inbox/5 → /inbox/5", since=since)
    time.sleep(1)
    assert not dashboard.observations(mark, kind="load")
    home.holding = False

    event = dashboard.wait_for(kind="event", name="quillmere:notification-reply", after=mark, timeout=20)
    assert event["detail"] == {"url": "/inbox/c1", "text": text}
    wait_until(lambda: landings(dashboard, mark, "/inbox/5"), 20, message="the link landed")
    wait_until(lambda: dashboard.run_js("return location.pathname;") == "/inbox/5", 10, message="on /inbox/5")
    time.sleep(3)  # anything handed over twice would have come by now
    assert len(landings(dashboard, mark, "/inbox/5")) == 1, dashboard.observations(mark)
    assert len(dashboard.observations(mark, kind="event", name="quillmere:notification-reply")) == 1
    log = shell.log_text("stderr")[since[1]:]
    assert log.count("deep link quillmere://inbox/5 → /inbox/5") == 1
    assert text not in shell.log_text(), "reply text stays out of the log"


@FAST_AND_REAL
def test_a_renderer_that_keeps_ending_waits_longer_each_time_on_the_start_page(a11y, shell, dashboard, home, timings):
    a11y.announce()  # the start page is read as a screen reader reads it
    started(shell, dashboard)
    shell.wait_window()
    geometry = shell.geometry()

    # The first end: back at once, with no start page.
    mark, since = dashboard.mark(), shell.log_mark()
    shell.kill_renderers()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=BACK_WITHIN_S)
    shell.wait_log(RELOADING, since=since)

    ended = re.compile(r"WARN\s+" + WINDOW + r"the dashboard's renderer ended (\d+) times within a minute: "
                       r"showing the start page until the dashboard answers$", re.M)
    losses, waited = 1, []
    while losses < 4:
        wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")
        mark, since, checks = dashboard.mark(), shell.log_mark(), len(home.checks())
        killed = time.monotonic()
        shell.kill_renderers()
        shell.wait_log(ended.pattern, since=since)
        # One kill may count twice: the start page's renderer, kept for its next showing, can be
        # ended with the dashboard's just as the shell takes it up again. Each loss counts.
        shell.wait_shown(START_PAGE + r"reason=stopped&wait=\d+$", since=since)
        losses = max(int(n) for n in ended.findall(shell.log_text("stderr")[since[1]:]))
        wait_ms = timings["rendererWaitsMs"][min(losses, 4) - 2]
        waited.append(wait_ms)
        shell.wait_shown(START_PAGE + rf"reason=stopped&wait={wait_ms}$", since=since)
        assert "It is being reloaded." in start_page_says(a11y, "The dashboard stopped unexpectedly")
        # It hands back after its wait, through a check of the home.
        load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=wait_ms / 1000 + 30)
        back = time.monotonic()
        assert load["href"] == "http://127.0.0.1:8765/"
        assert back - killed >= wait_ms / 1000 - 0.5, f"back after {back - killed:.1f}s, before the {wait_ms} ms wait"
        assert len(home.checks()) > checks
        assert not [line for line in shell.log_text("stderr")[since[1]:].splitlines()
                    if "loading the dashboard again" in line], "no reload while the start page waits"
    assert waited == sorted(waited) and waited[-1] == timings["rendererWaitsMs"][-1], waited
    assert shell.is_viewable() and shell.geometry() == geometry


def test_a_start_page_is_never_answered_what_the_one_before_it_asked(shell, dashboard, home):
    """The start page comes back in a new document while the shell still checks the home for the one
    before: that answer is the old document's, and the new one waits for its own."""
    started(shell, dashboard)
    mark, since = dashboard.mark(), shell.log_mark()
    shell.kill_renderers()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=BACK_WITHIN_S)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")

    home.hold_shell_checks = True
    since = shell.log_mark()
    shell.kill_renderers()
    shell.wait_shown(START_PAGE + r"reason=stopped&wait=\d+$", since=since)
    wait_until(lambda: len(home.held_checks) == 1, 20, message="the first start page's check at the home")
    before = home.held_checks[0]

    # Its renderer ends while the shell waits for the home: the next start page asks for itself.
    mark, since = dashboard.mark(), shell.log_mark()
    shell.kill_renderers()
    shell.wait_shown(START_PAGE + r"reason=stopped&wait=\d+$", since=since)
    wait_until(lambda: len(home.held_checks) >= 2, 20, message="the second start page's check at the home")
    own = home.held_checks[-1]
    before["released"] = True
    try:
        # The home's answer to the old document settles nothing here: no hand-over before its own.
        wait_until(lambda: before["answered"], 10, message="the home's answer to the first check")
        time.sleep(1)  # the shell hands the answer on at once; a page settled by it would leave now
        assert not dashboard.observations(mark, kind="load"), "handed over on the answer to the page before"
    finally:
        home.hold_shell_checks = False
        for held in home.held_checks:
            held["released"] = True
    assert own["released"]
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=20)
    assert load["href"] == "http://127.0.0.1:8765/"


# --- a page stuck in a script -------------------------------------------------------------------

QUESTION = "The dashboard is not responding."

def unanswered_s(timings):
    """How long the page goes without an answer before it counts as not responding: three pings."""
    return 3 * timings["pingIntervalMs"] / 1000


def asking(timings):
    return (r"WARN\s+" + WINDOW + rf"the dashboard has not answered for {unanswered_s(timings):g} s: "
            r"asking whether to reload it$")


def question_within_s(timings):
    """The question comes after three unanswered pings; the rest absorbs a loaded machine."""
    return unanswered_s(timings) + 30
# A page that keeps its thread busy until the test lets it go: each turn asks the server, synchronously.
BUSY_UNTIL_RELEASED = """
  setTimeout(() => {
    for (;;) {
      const until = Date.now() + 200;
      while (Date.now() < until) {}
      const x = new XMLHttpRequest();
      x.open('GET', '/__resilience/stuck', false);
      x.send();
      if (x.responseText === 'no') break;
    }
  }, 100);
  return 1;"""


@pytest.fixture
def a11y(desktop, shell_env):
    a = Accessibility(desktop, shell_env.home)
    shell_env.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    yield a
    a.stop()


def start_page_says(a11y, sentence, timeout=10):
    """What the window's page says once it says `sentence`, read as a screen reader reads it."""
    return wait_until(lambda: (lambda said: said if sentence in said else None)(a11y.page_words()), timeout,
                      message=f"the start page to say {sentence!r} (it says {a11y.page_words()!r})")


def question_windows(shell, main):
    """The shell's windows on screen other than the main one."""
    return [w for w in shell.windows() if w.id != main.id and shell._viewable(w) and shell._title(w) == "Quillmere"]


def the_question(a11y):
    """The dialog that says the dashboard is not responding, as the accessibility bus has it."""
    for role in ("alert message", "alert", "dialog"):
        for node in a11y.find(role, "Quillmere"):
            if QUESTION in words(node):
                return node
    return None


def asked(shell, a11y, main, since, timings):
    shell.wait_log(asking(timings), since=since, timeout=question_within_s(timings))
    (dialog,) = wait_until(lambda: question_windows(shell, main), 10, message="the question on screen")
    node = wait_until(lambda: the_question(a11y), 10, message="the question on the accessibility bus")
    said = words(node)
    assert said[0] == "Quillmere" and QUESTION in said, said
    buttons = [b["name"] for b in a11y.find("push button") if b["ref"][0] == node["ref"][0]
               and b["name"] in ("Wait", "Reload")]
    assert sorted(buttons) == ["Reload", "Wait"], said
    return dialog, node


def click_button(shell, a11y, main, name):
    """Click the question's button as a user does, where the accessibility bus says it is; again while
    the question stays (a click can reach a window the window manager has not placed yet)."""
    for _ in range(3):
        buttons = [b for b in a11y.find("push button", name)]
        if not buttons:
            break
        x, y, w, h = a11y.extents(buttons[0])
        shell.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")
        try:
            wait_until(lambda: not question_windows(shell, main), 3, message="the question answered")
            return
        except AssertionError:
            continue
    raise AssertionError(f"the question is still open after clicking {name}")


@pytest.mark.parametrize("answer, timing_build", [
    ("Reload", "fast"), ("Escape", "fast"), pytest.param("Reload", "real", marks=pytest.mark.slow)],
    indirect=["timing_build"])
def test_a_stuck_page_asks_and_reload_brings_the_dashboard_back(a11y, shell, dashboard, answer, timings):
    started(shell, dashboard)
    main = shell.wait_window()
    mark, since = dashboard.mark(), shell.log_mark()
    dashboard.run_js("setTimeout(() => { for (;;) {} }, 100); return 1;")
    dialog, _ = asked(shell, a11y, main, since, timings)
    assert not dashboard.observations(mark, kind="load"), "nothing reloads while the user is asked"

    if answer == "Reload":
        click_button(shell, a11y, main, "Reload")
    else:
        shell.dismiss(dialog.id, "Escape")
    shell.wait_log(r"WARN\s+" + WINDOW + r".*reloading the dashboard in a new renderer$", since=since)
    shell.wait_log(r"WARN\s+" + ENDED_BY_THE_SHELL, since=since)
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=20)
    assert load["href"] == "http://127.0.0.1:8765/"
    wait_until(lambda: not question_windows(shell, main), 10, message="the question gone")
    assert dashboard.run_js("return 6 * 7;") == 42
    assert shell.is_viewable()
    # The renderer the shell ended does not count as one that keeps ending.
    assert "showing the start page" not in shell.log_text("stderr")[since[1]:]


def test_a_page_that_answers_again_closes_the_question_by_itself(a11y, shell, dashboard, home, timings):
    started(shell, dashboard)
    main = shell.wait_window()
    dashboard.run_js("window.__beforeTheHang = true; return 1;")
    mark, since = dashboard.mark(), shell.log_mark()
    dashboard.run_js(BUSY_UNTIL_RELEASED)
    asked(shell, a11y, main, since, timings)

    home.stuck = False
    shell.wait_log(r"INFO\s+" + WINDOW + r"the dashboard answers again$", since=since, timeout=20)
    wait_until(lambda: not question_windows(shell, main), 10, message="the question closed by itself")
    # The same document goes on: nothing was reloaded or ended.
    assert dashboard.run_js("return window.__beforeTheHang;") is True
    assert not dashboard.observations(mark, kind="load")
    log = shell.log_text("stderr")[since[1]:]
    assert "renderer" not in log and "loading the dashboard again" not in log, log


def test_wait_keeps_the_stuck_page(a11y, shell, dashboard, home, timings):
    started(shell, dashboard)
    main = shell.wait_window()
    dashboard.run_js("window.__beforeTheHang = true; return 1;")
    mark, since = dashboard.mark(), shell.log_mark()
    dashboard.run_js(BUSY_UNTIL_RELEASED)
    dialog, _ = asked(shell, a11y, main, since, timings)

    # "Wait" is the default button: Return chooses it.
    shell.dismiss(dialog.id, "Return")
    time.sleep(2)
    home.stuck = False
    wait_until(lambda: dashboard.run_js("return window.__beforeTheHang;", timeout=20) is True, 30,
               message="the same page answering")
    assert not dashboard.observations(mark, kind="load")
    assert "renderer" not in shell.log_text("stderr")[since[1]:]


@FAST_AND_REAL
def test_a_stuck_page_in_the_tray_is_reloaded_without_a_question(a11y, shell, dashboard, timings):
    started(shell, dashboard)
    main = shell.wait_window()
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="hidden")
    mark, since = dashboard.mark(), shell.log_mark()
    dashboard.run_js("setTimeout(() => { for (;;) {} }, 100); return 1;")
    shell.wait_log(r"WARN\s+" + WINDOW + rf"the dashboard has not answered for {unanswered_s(timings):g} s while "
                   r"hidden: reloading the dashboard in a new renderer$", since=since, timeout=question_within_s(timings))
    shell.wait_log(ENDED_BY_THE_SHELL, since=since)
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=20)
    assert load["visibility"] == "hidden"
    assert dashboard.run_js("return 6 * 7;") == 42
    assert not question_windows(shell, main) and the_question(a11y) is None
    assert not shell.is_viewable()
    assert "asking whether to reload it" not in shell.log_text("stderr")[since[1]:]


# --- the home answers with an error --------------------------------------------------------------

def gaps(times):
    return [round(b - a, 2) for a, b in zip(times, times[1:])]


def open_the_home(shell, dashboard, home, when, status, headers=None):
    """The window loads the home while it answers `status`: at start, or on the user's Ctrl+R once the
    dashboard is there. Returns the log mark from before that load."""
    if when == "on a reload":
        started(shell, dashboard)
        window = shell.wait_window()
    home.status, home.headers = status, headers or {}
    since = shell.log_mark()
    if when == "at start":
        shell.start()
        shell.wait_window()
    else:
        shell.xdotool("windowactivate", "--sync", str(window.id), "key", "ctrl+r")
    return since


@FAST_AND_REAL
def test_a_home_answering_503_waits_on_the_start_page_and_never_loops(a11y, shell, dashboard, home, timings):
    step_s = timings["startPageRetryMs"] / 1000
    home.status = 503
    a11y.announce()
    shell.start()
    shell.wait_window()
    shell.wait_log(r"WARN\s+" + WINDOW + r"http://127\.0\.0\.1:8765/ answered HTTP 503: showing the start page "
                   r"until the dashboard answers$", timeout=25)
    shell.wait_shown(START_PAGE + rf"reason=unavailable&status=503&wait={timings['startPageRetryMs']}$")
    said = start_page_says(a11y, "Quillmere is not available right now")
    assert "The server answered with HTTP 503. We keep trying automatically." in said

    # Three of the start page's pauses (5 s, 10 s, 15 s): a loop would have asked many times by then.
    first = home.documents("/")[0][0]
    time.sleep(max(0.0, first + 6 * step_s - time.monotonic()))
    asked_for = home.documents("/")
    assert 2 <= len(asked_for) <= 8, asked_for
    times = [t for t, _ in asked_for]
    # A first check after the start page's first pause, then longer ones: never a loop.
    assert all(g >= 0.9 * step_s for g in gaps(times)), gaps(times)
    assert all("desktop-check=" in p for _, p in asked_for[1:]), asked_for
    assert not dashboard.observations(kind="load")

    home.status = 200
    load = dashboard.wait_for(kind="load", frame="top", timeout=45)
    assert load["href"] == "http://127.0.0.1:8765/"
    settled = len(home.checks())
    time.sleep(1.2 * step_s)  # longer than the first pause: a check still planned would have come
    assert len(home.checks()) == settled, "no checks once the dashboard is back"


@pytest.mark.parametrize("status, when, timing_build", [
    (429, "at start", "fast"), (503, "on a reload", "fast"),
    pytest.param(503, "on a reload", "real", marks=pytest.mark.slow)], indirect=["timing_build"])
def test_retry_after_holds_the_checks_back(a11y, shell, dashboard, home, status, when, timings):
    a11y.announce()
    # Longer than the start page's own pauses (5 s, 10 s, 15 s), so a check that ignores it shows.
    retry_after_s = max(2, round(3.6 * timings["startPageRetryMs"] / 1000))
    since = open_the_home(shell, dashboard, home, when, status, {"Retry-After": str(retry_after_s)})
    shell.wait_log(r"WARN\s+" + WINDOW + rf"http://127\.0\.0\.1:8765/ answered HTTP {status}: showing the start "
                   r"page until the dashboard answers$", since=since, timeout=25)
    shell.wait_shown(START_PAGE + rf"reason=unavailable&status={status}&wait=\d+$", since=since)
    start_page_says(a11y, f"The server answered with HTTP {status}.")
    wait_until(lambda: len(home.checks()) >= 3, 3 * retry_after_s + 20, message="three checks")
    times = [t for t, _ in home.checks()]
    # Each check's answer said "not before" that long.
    assert all(g >= retry_after_s - 0.5 for g in gaps(times)), gaps(times)

    mark = dashboard.mark()
    home.status, home.headers = 200, {}
    load = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=45)
    assert load["href"] == "http://127.0.0.1:8765/"


@pytest.mark.parametrize("when", ["at start", "on a reload"])
@pytest.mark.parametrize("status", [401, 404])
def test_a_home_answering_401_or_404_shows_the_servers_page_without_a_loop(shell, dashboard, home, status, when,
                                                                          timings):
    # The server's page tells the test what it shows, as the dashboard's own pages do.
    home.body = (f"<!doctype html><title>Server says {status}</title><p>The server's own {status}</p><script>"
                 "fetch('/__observe', {method: 'POST', body: JSON.stringify({kind: 'shows', href: location.href, "
                 "text: document.body.innerText})});</script>")
    since = open_the_home(shell, dashboard, home, when, status)
    shell.wait_log(r"WARN\s+" + WINDOW + rf"http://127\.0\.0\.1:8765/ answered HTTP {status}: showing the server's "
                   r"page$", since=since, timeout=25)
    dashboard.wait_for(lambda o: f"The server's own {status}" in o["text"], kind="shows", href="http://127.0.0.1:8765/",
                       timeout=10)
    asked_for = len(home.documents("/"))
    time.sleep(2.4 * timings["startPageRetryMs"] / 1000)  # longer than the start page's first pauses
    assert len(home.documents("/")) == asked_for, home.requests
    assert not home.checks()
    # Still the server's page in the window: no other document came into it.
    assert set(shell.shown_history(since)) <= {"http://127.0.0.1:8765/"}, shell.shown_history(since)
    last = dashboard.observations(kind="shows")[-1]
    assert last["href"] == "http://127.0.0.1:8765/" and f"The server's own {status}" in last["text"], last
    assert "showing the start page" not in shell.log_text("stderr")[since[1]:]


# The window's load and the start page's first check, each with a resend or two of a reset connection:
# a handful (2 to 5 seen). A storm is dozens.
CONNECTIONS_PER_START = 8


def before_the_first_pause(times, pause_s):
    """The connections up to the first pause of pause_s between two of them (all while none came)."""
    for i in range(1, len(times)):
        if times[i] - times[i - 1] >= pause_s:
            return times[:i]
    return times


@FAST_AND_REAL
def test_a_home_that_resets_connections_is_checked_without_a_storm(shell, timings):
    # A pause is told from the engine's resends of a reset connection (within moments of each other)
    # by its length: most of the start page's first one.
    pause_s = 0.8 * timings["startPageRetryMs"] / 1000
    server = ResettingServer()
    try:
        counts = []
        # The first check, made at once after the failed load, is where a storm would come: start often.
        for _ in range(6):
            started_at = time.monotonic()
            shell.start()
            shell.wait_log(START_PAGE_SHOWN.format(r"could not be loaded:"), timeout=25)
            def first_burst():
                times = server.between(started_at, time.monotonic())
                burst = before_the_first_pause(times, pause_s)
                paused = burst != times or (times and time.monotonic() - times[-1] >= pause_s)
                return burst if paused else None
            # Until the start page's first pause: a storm never pauses.
            counts.append(len(wait_until(first_burst, pause_s + 20, message="the start page's first pause")))
            assert shell.terminate() == 0
        assert all(n <= CONNECTIONS_PER_START for n in counts), f"connections per start: {counts}"
    finally:
        server.stop()


# --- sleep and wake-up ---------------------------------------------------------------------------

LOGIN1 = "org.freedesktop.login1"
LOGIN1_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
RESUMED = r"INFO\s+" + WINDOW + r"quillmere:resume: telling the page$"
RELOADED_AFTER_WAKE = r"INFO\s+" + WINDOW + r"the dashboard answers again: reloading it$"


class LoginManager:
    """python3-dbusmock's logind on a system bus of the test's own: the shell hears it as the login manager."""

    def __init__(self, folder):
        self.system_bus = PrivateBus(folder, "system")
        self.address = self.system_bus.address
        self.log = open(folder / "logind-mock.log", "ab")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind"],
                                     env={"DBUS_SYSTEM_BUS_ADDRESS": self.address, "PATH": "/usr/bin:/bin"},
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.bus = dbus.bus.BusConnection(self.address)
        wait_until(lambda: self.bus.name_has_owner(LOGIN1), 15, message="the mock login manager")
        self.mock = dbus.Interface(self.bus.get_object(LOGIN1, LOGIN1_PATH), "org.freedesktop.DBus.Mock")

    def prepare_for_sleep(self, going_to_sleep):
        self.mock.EmitSignal(MANAGER, "PrepareForSleep", "b", [dbus.Boolean(going_to_sleep)])

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self.bus.close()
        self.system_bus.stop()
        self.log.close()


@pytest.fixture
def login_manager(shell_env):
    manager = LoginManager(shell_env.root)
    shell_env.env["DBUS_SYSTEM_BUS_ADDRESS"] = manager.address
    yield manager
    manager.stop()


LISTEN_FOR_RESUME = """
  window.addEventListener('quillmere:resume', (e) =>
    window.__demoHooks.observe({kind: 'event', name: 'quillmere:resume',
                                detail: e.detail === undefined ? null : e.detail}));
  return 1;"""


def test_a_resume_tells_the_page_and_leaves_a_healthy_dashboard_alone(login_manager, shell, dashboard, timings):
    started(shell, dashboard)
    dashboard.run_js(LISTEN_FOR_RESUME)
    mark, since = dashboard.mark(), shell.log_mark()
    login_manager.prepare_for_sleep(True)
    time.sleep(1)
    assert not dashboard.observations(mark, kind="event", name="quillmere:resume"), "not before the wake-up"
    login_manager.prepare_for_sleep(False)
    shell.wait_log(RESUMED, since=since)
    dashboard.wait_for(kind="event", name="quillmere:resume", after=mark, timeout=10)
    # A page that kept silent is reloaded after a check of the home a pause after its time to answer:
    # half as long again, and that reload would have come.
    time.sleep(1.5 * (timings["wakeAnswerMs"] + timings["startPageRetryMs"]) / 1000)
    assert len(dashboard.observations(mark, kind="event", name="quillmere:resume")) == 1
    assert not dashboard.observations(mark, kind="load"), "a healthy dashboard is not reloaded"
    assert not re.search(RELOADED_AFTER_WAKE, shell.log_text("stderr")[since[1]:], re.M)


def test_a_dashboard_that_went_down_during_the_sleep_is_reloaded_once_it_is_back(login_manager, shell, dashboard,
                                                                                timings):
    started(shell, dashboard)
    dashboard.run_js("window.__beforeTheSleep = true; return 1;")
    since = shell.log_mark()
    login_manager.prepare_for_sleep(True)
    dashboard.stop()
    login_manager.prepare_for_sleep(False)
    shell.wait_log(RESUMED, since=since)
    # The home is asked at once, does not answer, and is asked again after the first pause.
    time.sleep(2 * timings["startPageRetryMs"] / 1000)
    assert not re.search(RELOADED_AFTER_WAKE, shell.log_text("stderr")[since[1]:], re.M)

    back = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    shell.wait_log(RELOADED_AFTER_WAKE, since=since, timeout=40)
    load = back.wait_for(kind="load", frame="top", timeout=20)
    assert load["href"] == "http://127.0.0.1:8765/"
    assert back.run_js("return window.__beforeTheSleep === undefined;") is True
    # Longer than the longest pause between checks: one reload, not one per check still planned.
    time.sleep(1.2 * timings["startPageRetryMaxMs"] / 1000)
    assert len(back.observations(kind="load", frame="top")) == 1
    assert len(re.findall(RELOADED_AFTER_WAKE, shell.log_text("stderr")[since[1]:], re.M)) == 1


def test_a_wake_up_makes_the_start_page_check_the_home_at_once(login_manager, a11y, shell, dashboard, home, timings):
    # The server asks for a pause longer than the test waits for the check after the wake-up.
    home.status, home.headers = 503, {"Retry-After": "60"}
    pause_s = timings["retryAfterCapMs"] / 1000
    a11y.announce()
    shell.start()
    shell.wait_window()
    shell.wait_shown(START_PAGE + r"reason=unavailable&status=503&wait=\d+$")
    start_page_says(a11y, "The server answered with HTTP 503.")
    # The start page's own first check, answered with the pause.
    wait_until(lambda: home.checks(), 10, message="the start page's first check")
    checks = len(home.checks())
    since = shell.log_mark()
    login_manager.prepare_for_sleep(True)
    login_manager.prepare_for_sleep(False)
    shell.wait_log(RESUMED, since=since)
    woke = time.monotonic()
    wait_until(lambda: len(home.checks()) > checks, pause_s / 3, message="a check of the home after the wake-up")
    assert home.checks()[checks][0] - woke < pause_s / 3


def test_without_a_system_bus_the_shell_runs_as_before(shell, dashboard):
    shell.env.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={shell.env.root}/no-system-bus"
    started(shell, dashboard)
    shell.wait_window()
    mark = dashboard.mark()
    assert shell.launch_second("quillmere://inbox/3")[0] == 0
    dashboard.wait_for(kind="route", path="/inbox/3", after=mark, timeout=10)
    time.sleep(2)
    assert shell.running
