"""What a browser tab of the dashboard can do works in the shell too: copy buttons, the microphone,
camera and screen after one question, the page's own notification permission answered, full
screen, and timers that keep time while the window is hidden."""
import json
import os
import re
import subprocess
import time
from pathlib import Path

import pytest

from harness_desktop import SCREEN, wait_until
from harness_shell import build_file

IDENT = "com.orvane.quillmere.desktop"
MEDIA = """
  window.__asked = navigator.mediaDevices.%s(%s).then(
    (s) => { const n = s.getTracks().length; s.getTracks().forEach((t) => t.stop()); return 'stream:' + n; },
    (e) => e.name);
  return 1;"""


def loaded(shell, dashboard, route="/tools", hidden=False):
    mark = dashboard.mark()
    shell.start(hidden=hidden)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="loaded")
    dashboard.run_js("window.__quillmere.navigate(%s); return 1;" % json.dumps(route))


def click(shell, dashboard, selector, frame=None):
    """A real click (the X server's) on the middle of the element; of the page's iframe `frame` =
    (its id, its origin) when given."""
    into_view = ("const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                 "const r = e.getBoundingClientRect();")
    if frame:
        dashboard.run_js(into_view % json.dumps("#" + frame[0]) + "return 1;")
    x, y = dashboard.run_js(into_view % json.dumps(selector) + "return [r.x + r.width / 2, r.y + r.height / 2];",
                            frame="iframe" if frame else None, origin=frame[1] if frame else None)
    # Where the frame's content starts on the page, read after the element's scrolling.
    dx, dy, inner = dashboard.run_js(
        "const f = %s; const r = f && f.getBoundingClientRect();"
        "return f ? [r.x + f.clientLeft, r.y + f.clientTop, innerHeight] : [0, 0, innerHeight];"
        % (f"document.getElementById({json.dumps(frame[0])})" if frame else "null"))
    window = shell.wait_window()
    top = shell.geometry(window)[3] - inner  # the menu bar above the page
    shell.xdotool("windowactivate", "--sync", window.id)
    shell.xdotool("mousemove", "--window", window.id, int(x + dx), int(top + y + dy), "click", "1")


def dialogs(shell):
    """Questions on screen: the shell's viewable windows titled as the product, smaller than the main
    window can be (at least 1024 px wide), which a hidden start may not have made yet."""
    return [w for w in shell.windows()
            if shell._viewable(w) and shell._title(w) == "Quillmere" and w.get_geometry().width < 1000]


def answer_question(shell, key):
    window = wait_until(lambda: (dialogs(shell) or [None])[0], 15, message="the question")
    shell.dismiss(window.id, key)
    return window


def clipboard(shell):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=shell.env.env, capture_output=True,
                       text=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def test_a_copy_button_fills_the_clipboard_and_script_cannot_read_it(shell, dashboard):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('copy');"), 10, message="the tools")
    mark = dashboard.mark()
    click(shell, dashboard, "#copy")
    assert dashboard.wait_for(kind="tool", tool="copy", after=mark)["result"] == "copied"
    wait_until(lambda: clipboard(shell) == "#4711-QM", 10, message="the order number on the X clipboard")
    # Reading it back from script stays refused; only the user pastes.
    read = "return navigator.clipboard.readText().then(() => 'read', (e) => e.name);"
    assert dashboard.run_js(read) == "NotAllowedError"
    # A frame of another origin gets nothing.
    foreign = dashboard.url("/__test/page?title=Foreign", origin=dashboard.foreign_origin)
    dashboard.run_js("const f = document.createElement('iframe'); f.src = %s; document.body.append(f); return 1;"
                     % json.dumps(foreign))
    dashboard.wait_for(kind="load", frame="iframe", origin=dashboard.foreign_origin, after=mark, timeout=20)
    write = "return navigator.clipboard.writeText('from a foreign frame').then(() => 'written', (e) => e.name);"
    assert dashboard.run_js(write, frame="iframe", origin=dashboard.foreign_origin) == "NotAllowedError"
    assert clipboard(shell) == "#4711-QM"


SELECTED = """const s = document.createElement('span'); s.textContent = %s; document.body.append(s);
  getSelection().selectAllChildren(s);"""
API_WRITE = ".then(() => 'written', (e) => e.name);"
# What script of a frame of another site may try, no click of the user's before it: each with what it returns.
FOREIGN_WRITES = [
    ("the copy command", SELECTED % "'copied by a frame'" + "return document.execCommand('copy');", False),
    ("the cut command in a field", "const t = document.createElement('textarea'); t.value = 'cut by a frame';"
     "document.body.append(t); t.focus(); t.select(); return document.execCommand('cut');", False),
    ("the copy command with its own data", "document.addEventListener('copy', (e) => { e.preventDefault();"
     "e.clipboardData.setData('text/plain', 'set by a frame'); }); return document.execCommand('copy');", False),
    ("writeText", "return navigator.clipboard.writeText('written by a frame')" + API_WRITE, "NotAllowedError"),
    ("write", "return navigator.clipboard.write([new ClipboardItem({'text/plain': new Blob(['written by a frame'],"
     "{type: 'text/plain'})})])" + API_WRITE, "NotAllowedError"),
    # A new frame has the engine's own writers, whatever the page did to its own.
    ("the copy command of a frame it makes", "const f = document.createElement('iframe'); document.body.append(f);"
     "const d = f.contentDocument; const s = d.createElement('span'); s.textContent = 'copied by its frame';"
     "d.body.append(s); d.getSelection().selectAllChildren(s); return d.execCommand('copy');", False),
]
# A copy button in a frame: what its click writes, reported to the test.
FRAME_COPY_BUTTON = """const b = document.createElement('button'); b.id = 'frame-copy'; b.textContent = 'Copy';
  b.onclick = async () => {
    const s = document.createElement('span'); s.textContent = 'copied on a click'; document.body.append(s);
    getSelection().selectAllChildren(s);
    const command = document.execCommand('copy');
    const api = await navigator.clipboard.writeText(%s)""" + API_WRITE + """
    window.__demoHooks.observe({kind: 'frame-copy', command, api});
  };
  document.body.prepend(b); return 1;"""


def framed_tools_after_a_copy(shell, dashboard):
    """The Tools page with frames of another site and of the dashboard's extra origin (both let use
    the clipboard API), after the dashboard's copy button put its order number on the clipboard."""
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('copy');"), 10, message="the tools")
    mark = dashboard.mark()
    # Frames of another site and of the dashboard's extra origin, both let use the clipboard API.
    # The dashboard's first: Qt 6.4 gives a frame of the page's own site no user scripts when it is
    # made in the same task right after a frame of another site (one in a renderer of its own).
    frames = {"extra": dashboard.extra_origin, "foreign": dashboard.foreign_origin}
    dashboard.run_js("for (const [id, origin] of Object.entries(%s)) { const f = document.createElement('iframe');"
                     "f.id = id; f.allow = 'clipboard-write'; f.style.height = '420px';"
                     "f.src = origin + '/__test/page?title=' + id; document.body.prepend(f); } return 1;"
                     % json.dumps(frames))
    for origin in frames.values():
        dashboard.wait_for(kind="load", frame="iframe", origin=origin, after=mark, timeout=20)
    click(shell, dashboard, "#copy")
    assert dashboard.wait_for(kind="tool", tool="copy", after=mark)["result"] == "copied"
    wait_until(lambda: clipboard(shell) == "#4711-QM", 10, message="the order number on the X clipboard")
    return frames


def the_dashboards_frame_copies_on_a_click(shell, dashboard, origin):
    dashboard.run_js(FRAME_COPY_BUTTON % "'written by the dashboard'", frame="iframe", origin=origin)
    mark = dashboard.mark()
    click(shell, dashboard, "#frame-copy", frame=("extra", origin))
    copied = dashboard.wait_for(kind="frame-copy", origin=origin, after=mark)
    assert (copied["command"], copied["api"]) == (True, "written")
    wait_until(lambda: clipboard(shell) == "written by the dashboard", 10, message="the dashboard frame's text")


@pytest.mark.not_on_webkit_yet("the clipboard rule for each frame")
def test_only_the_dashboards_frames_write_the_clipboard(shell, dashboard):
    frames = framed_tools_after_a_copy(shell, dashboard)
    for name, script, refused in FOREIGN_WRITES:
        # The frame has the focus, as the clipboard API asks of a document.
        dashboard.run_js("document.getElementById('foreign').contentWindow.focus(); return 1;")
        assert dashboard.run_js("return document.hasFocus();", frame="iframe", origin=frames["foreign"]), name
        assert dashboard.run_js(script, frame="iframe", origin=frames["foreign"]) == refused, name
        assert clipboard(shell) == "#4711-QM", name

    # Not on the user's click either.
    dashboard.run_js(FRAME_COPY_BUTTON % "'written on a click'", frame="iframe", origin=frames["foreign"])
    mark = dashboard.mark()
    click(shell, dashboard, "#frame-copy", frame=("foreign", frames["foreign"]))
    copied = dashboard.wait_for(kind="frame-copy", origin=frames["foreign"], after=mark)
    assert (copied["command"], copied["api"]) == (False, "NotAllowedError")
    assert clipboard(shell) == "#4711-QM"

    # A frame of the dashboard's own copies on a click.
    the_dashboards_frame_copies_on_a_click(shell, dashboard, frames["extra"])


# What a frame of another site may try on the user's real click, each writing its own text: the
# engine's copy command and Clipboard API borrowed from a fresh frame of its own (whose realm the
# shell's page script has not reached yet), with and without a copy handler setting the data.
BORROW = "const f = document.createElement('iframe'); document.body.append(f); const w = f.contentWindow;"
SELECT = "const s = document.createElement('span'); s.textContent = %s; document.body.append(s);" \
         "getSelection().selectAllChildren(s);"
CLICK_WRITES = {
    "borrowed-copy": BORROW + SELECT % "'PWNED-1'" + "return w.Document.prototype.execCommand.call(document, 'copy');",
    "borrowed-copy-handler": BORROW + "w.EventTarget.prototype.addEventListener.call(document, 'copy', (e) => {"
    "e.preventDefault(); e.clipboardData.setData('text/plain', 'PWNED-2'); });" + SELECT % "'x'"
    + "return w.Document.prototype.execCommand.call(document, 'copy');",
    "borrowed-cut": BORROW + "const t = document.createElement('textarea'); t.value = 'PWNED-3';"
    "document.body.append(t); t.focus(); t.select(); return w.Document.prototype.execCommand.call(document, 'cut');",
    "fresh-frame-copy": BORROW + "const d = f.contentDocument; const s = d.createElement('span');"
    "s.textContent = 'PWNED-4'; d.body.append(s); d.getSelection().selectAllChildren(s); return d.execCommand('copy');",
    "borrowed-write-text": BORROW + "return w.Clipboard.prototype.writeText.call(navigator.clipboard, 'PWNED-5')"
    + API_WRITE,
    "borrowed-write": BORROW + "return w.Clipboard.prototype.write.call(navigator.clipboard, [new w.ClipboardItem("
    "{'text/plain': new w.Blob(['PWNED-6'], {type: 'text/plain'})})])" + API_WRITE,
    # A selection of the frame's making with a copy handler, copied by the user's own Ctrl+C.
    "keyboard-copy": SELECT % "'PWNED-7'" + "document.addEventListener('copy', (e) => { e.preventDefault();"
    "e.clipboardData.setData('text/plain', 'PWNED-7');"
    "window.__demoHooks.observe({kind: 'frame-copy-event'}); }); return 'selected';",
}
TRY_BUTTONS = """for (const [name, body] of Object.entries(%s)) {
    const b = document.createElement('button'); b.id = name; b.textContent = name; b.style.display = 'block';
    b.onclick = async () => {
      let result;
      try { result = await new Function(body)(); } catch (e) { result = String(e); }
      window.__demoHooks.observe({kind: 'frame-try', name, result: String(result)});
    };
    document.body.prepend(b);
  } return 1;"""


def clipboard_never_shows(shell, text, seconds=1.5):
    """No condition says a write did not happen: watch the clipboard for a moment."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        assert clipboard(shell) != text, f"the frame's {text!r} reached the clipboard"
        time.sleep(0.05)


@pytest.mark.not_on_webkit_yet("the clipboard rule for each frame")
def test_a_foreign_frame_cannot_write_the_clipboard_even_on_a_click(shell, dashboard):
    frames = framed_tools_after_a_copy(shell, dashboard)
    foreign = ("foreign", frames["foreign"])
    dashboard.run_js(TRY_BUTTONS % json.dumps(CLICK_WRITES), frame="iframe", origin=frames["foreign"])
    for n, name in enumerate(CLICK_WRITES, 1):
        mark = dashboard.mark()
        click(shell, dashboard, "#" + name, frame=foreign)
        dashboard.wait_for(kind="frame-try", name=name, after=mark)
        if name == "keyboard-copy":
            shell.xdotool("key", "ctrl+c")
            dashboard.wait_for(kind="frame-copy-event", after=mark)
        clipboard_never_shows(shell, f"PWNED-{n}")
        assert clipboard(shell) == "#4711-QM", name
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::window: clipboard: a write by "
                   + re.escape(frames["foreign"]) + " taken off")

    # The dashboard's own frames still copy on a click, after all that.
    the_dashboards_frame_copies_on_a_click(shell, dashboard, frames["extra"])


@pytest.fixture
def fake_devices(shell_env):
    shell_env.env["QTWEBENGINE_CHROMIUM_FLAGS"] += " --use-fake-device-for-media-stream"


def ask(dashboard, method, constraints):
    dashboard.run_js(MEDIA % (method, constraints))


def outcome(dashboard, timeout=10):
    return dashboard.run_js("return await window.__asked;", timeout=timeout)


@pytest.mark.not_on_webkit_yet("the microphone and camera question")
def test_microphone_and_camera_are_asked_once_and_remembered(shell, dashboard, fake_devices):
    settings = shell.env.data_home / IDENT / "settings.json"
    loaded(shell, dashboard, hidden=True)
    origin = "http://127.0.0.1:8765"

    ask(dashboard, "getUserMedia", "{audio: true}")
    answer_question(shell, "Return")  # Allow is the default
    assert outcome(dashboard) == "stream:1"
    assert json.loads(settings.read_text())["sitePermissions"] == {origin: {"microphone": True}}

    ask(dashboard, "getUserMedia", "{video: true}")
    answer_question(shell, "Escape")  # closed without allowing
    started = time.monotonic()
    assert outcome(dashboard) == "NotAllowedError"
    assert time.monotonic() - started < 2

    # After a restart: no question for either, the answers stand.
    assert shell.terminate() == 0
    loaded(shell, dashboard, hidden=True)
    ask(dashboard, "getUserMedia", "{audio: true}")
    assert outcome(dashboard) == "stream:1"
    ask(dashboard, "getUserMedia", "{video: true}")
    assert outcome(dashboard) == "NotAllowedError"
    assert not dialogs(shell)

    # Reset Permissions, fifth in the File menu: asked again.
    shell.launch_second()
    mark = shell.log_mark()
    for attempt in range(3):  # keys sent before a loaded machine has opened the menu are lost; again
        shell.xdotool("windowactivate", "--sync", str(shell.wait_window().id), "key", "--delay", "120",
                      "Escape", "alt+f", "Down", "Down", "Down", "Down", "Return")
        try:
            shell.wait_log(r"permissions reset", timeout=8, since=mark)
            break
        except AssertionError:
            if attempt == 2:
                raise
    assert json.loads(settings.read_text())["sitePermissions"] == {}
    ask(dashboard, "getUserMedia", "{video: true}")
    answer_question(shell, "Return")
    assert outcome(dashboard) == "stream:1"


@pytest.mark.not_on_webkit_yet("the screen sharing question")
def test_screen_sharing_asks_too(shell, dashboard, fake_devices):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('screen');"), 10, message="the tools")
    mark = dashboard.mark()
    click(shell, dashboard, "#screen")  # a page may ask only in answer to the user's click
    answer_question(shell, "Escape")
    assert dashboard.wait_for(kind="tool", tool="screen", after=mark)["result"] == "NotAllowedError"
    assert json.loads((shell.env.data_home / IDENT / "settings.json").read_text())["sitePermissions"] == {
        "http://127.0.0.1:8765": {"screen": False}}
    # Remembered: the next click is answered at once.
    mark = dashboard.mark()
    click(shell, dashboard, "#screen")
    assert dashboard.wait_for(kind="tool", tool="screen", after=mark, timeout=3)["result"] == "NotAllowedError"
    assert not dialogs(shell)


SCREEN_WITH_SOUND_BUTTON = """const b = document.createElement('button'); b.id = 'screen-sound';
  b.textContent = 'Share screen and sound';
  b.onclick = () => navigator.mediaDevices.getDisplayMedia({video: true, audio: true})
    .then((s) => { s.getTracks().forEach((t) => t.stop()); return 'shared'; }, (e) => e.name)
    .then((result) => window.__demoHooks.observe({kind: 'tool', tool: 'screen-sound', result}));
  document.body.prepend(b); return 1;"""


@pytest.mark.not_on_webkit_yet("the screen sharing question")
def test_the_screen_with_its_sound_is_asked_apart_from_the_screen(shell, dashboard, fake_devices):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('screen');"), 10, message="the tools")
    mark = dashboard.mark()
    click(shell, dashboard, "#screen")
    answer_question(shell, "Return")
    assert dashboard.wait_for(kind="tool", tool="screen", after=mark, timeout=15)["result"] != "NotAllowedError"
    settings = shell.env.data_home / IDENT / "settings.json"
    assert json.loads(settings.read_text())["sitePermissions"] == {"http://127.0.0.1:8765": {"screen": True}}

    # The remembered screen does not answer for its sound: that is asked for on its own.
    dashboard.run_js(SCREEN_WITH_SOUND_BUTTON)
    mark = dashboard.mark()
    click(shell, dashboard, "#screen-sound")
    answer_question(shell, "Escape")
    assert dashboard.wait_for(kind="tool", tool="screen-sound", after=mark)["result"] == "NotAllowedError"
    assert json.loads(settings.read_text())["sitePermissions"] == {
        "http://127.0.0.1:8765": {"screen": True, "screenSound": False}}


@pytest.mark.not_on_webkit_yet("the shell's answers to the page's feature requests (WebKit's requests name no origin)")
def test_other_origins_and_other_features_are_answered_at_once(shell, dashboard, fake_devices):
    loaded(shell, dashboard, hidden=True)
    mark = dashboard.mark()
    foreign = dashboard.url("/__test/page?title=Foreign", origin=dashboard.foreign_origin)
    dashboard.run_js("const f = document.createElement('iframe'); f.allow = 'microphone; camera'; f.src = %s;"
                     "document.body.append(f); return 1;" % json.dumps(foreign))
    dashboard.wait_for(kind="load", frame="iframe", origin=dashboard.foreign_origin, after=mark, timeout=20)
    started = time.monotonic()
    dashboard.run_js(MEDIA % ("getUserMedia", "{audio: true}"), frame="iframe", origin=dashboard.foreign_origin)
    assert dashboard.run_js("return await window.__asked;", frame="iframe",
                            origin=dashboard.foreign_origin) == "NotAllowedError"
    assert time.monotonic() - started < 3
    assert not dialogs(shell)

    answer, took_ms = dashboard.run_js("const t = performance.now(); const answer = await Notification.requestPermission();"
                                       "return [answer, performance.now() - t];")
    assert answer == "denied" and took_ms < 1000, (answer, took_ms)
    location = """return await new Promise((ok) => navigator.geolocation.getCurrentPosition(
                    () => ok('located'), (e) => ok(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));"""
    assert dashboard.run_js(location) == "denied"
    assert not dialogs(shell)


def full_screen(shell):
    state = shell.window_state()
    return "_NET_WM_STATE_FULLSCREEN" in state["net_wm_state"] and state["geometry"] == (0, 0, *SCREEN)


def escape_full_screen(shell, before):
    """Escape in the full-screen window brings it back as it was (`before`, a window_state)."""
    for attempt in range(3):  # again if a loaded machine lost the key
        shell.xdotool("windowactivate", "--sync", shell.wait_window().id, "key", "Escape")
        try:
            wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in shell.window_state()["net_wm_state"], 8,
                       message="back from full screen")
            break
        except AssertionError:
            if attempt == 2:
                raise
    wait_until(lambda: shell.window_state()["geometry"] == before["geometry"], 10,
               message=f"the window as it was: {before['geometry']}")


def test_full_screen_and_back(shell, dashboard):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('photo');"), 10, message="the tools")
    before = shell.window_state()
    mark = dashboard.mark()
    click(shell, dashboard, "#photo")
    wait_until(lambda: full_screen(shell), 10, message="the window full screen")
    assert dashboard.wait_for(kind="tool", tool="photo", after=mark)["result"] == "full screen"
    assert dashboard.run_js("return document.fullscreenElement && document.fullscreenElement.id;") == "photo"
    escape_full_screen(shell, before)
    assert dashboard.run_js("return document.fullscreenElement;") is None

    # The window manager's own way out (its key, a pager): the page leaves with the window, so the
    # next click fills the screen again rather than finding the page full screen already.
    click(shell, dashboard, "#photo")
    wait_until(lambda: full_screen(shell), 10, message="full screen again")
    window = shell.wait_window()
    shell._root_message(window, "_NET_WM_STATE", [0, shell._atom("_NET_WM_STATE_FULLSCREEN"), 0, 1])  # remove
    wait_until(lambda: shell.window_state()["geometry"] == before["geometry"], 10,
               message="put back by the window manager")
    wait_until(lambda: dashboard.run_js("return document.fullscreenElement;") is None, 10,
               message="the page out of full screen")
    # The menu bar is back above the page.
    wait_until(lambda: dashboard.run_js("return innerHeight;") < before["geometry"][3], 10, message="the menu bar")
    mark = dashboard.mark()
    click(shell, dashboard, "#photo")
    wait_until(lambda: full_screen(shell), 10, message="full screen after the window manager's way out")
    assert dashboard.wait_for(kind="tool", tool="photo", after=mark)["result"] == "full screen"
    escape_full_screen(shell, before)

    # The page's own way out too, from a maximized window (the Window menu's Maximize).
    shell.xdotool("windowactivate", "--sync", shell.wait_window().id, "key", "--delay", "80", "alt+w", "x")
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in shell.window_state()["net_wm_state"], 10, message="maximized")
    click(shell, dashboard, "#photo")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in shell.window_state()["net_wm_state"], 10, message="full screen")
    dashboard.run_js("await document.exitFullscreen(); return 1;")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in shell.window_state()["net_wm_state"], 10,
               message="left by the page")
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in shell.window_state()["net_wm_state"], 10,
               message="maximized again")


# A button that puts the whole dashboard full screen, reporting what the page's promise says.
WHOLE_PAGE_BUTTON = """const b = document.createElement('button'); b.id = 'whole-page'; b.textContent = 'Full screen';
  b.onclick = () => document.documentElement.requestFullscreen().then(() => 'full screen', (e) => e.name)
    .then((result) => window.__demoHooks.observe({kind: 'tool', tool: 'whole-page', result}));
  document.body.prepend(b); return 1;"""


@pytest.mark.parametrize("key, voice", [("Escape", "NotAllowedError"), ("Return", "recording…")],
                         ids=["dismissed", "allowed"])
@pytest.mark.not_on_webkit_yet("the microphone question before full screen")
def test_full_screen_after_a_permission_question(shell, dashboard, fake_devices, key, voice):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('voice');"), 10, message="the tools")
    dashboard.run_js(WHOLE_PAGE_BUTTON)
    before = shell.window_state()
    mark = dashboard.mark()
    click(shell, dashboard, "#voice")  # the dashboard asks for the microphone
    answer_question(shell, key)
    assert dashboard.wait_for(kind="tool", tool="voice", after=mark)["result"] == voice
    # The keyboard is back with the window the question spoke for.
    wait_until(shell.is_active, 10, message="the window active again")

    mark = dashboard.mark()
    click(shell, dashboard, "#whole-page")
    assert dashboard.wait_for(kind="tool", tool="whole-page", after=mark)["result"] == "full screen"
    wait_until(lambda: full_screen(shell), 10, message="the window filling the screen")
    assert dashboard.run_js("return document.fullscreenElement && document.fullscreenElement.tagName;") == "HTML"
    escape_full_screen(shell, before)
    assert dashboard.run_js("return document.fullscreenElement;") is None


def test_timers_keep_time_while_hidden(shell, dashboard):
    """A chained 1 s timer in a page hidden in the tray fires about every second, not every two."""
    loaded(shell, dashboard, hidden=True)
    assert dashboard.run_js("return document.visibilityState;") == "hidden"
    dashboard.run_js("""window.__ticks = []; const tick = () => { window.__ticks.push(performance.now());
                        setTimeout(tick, 1000); }; setTimeout(tick, 1000); return 1;""")
    # Ten ticks: about 10 s kept in time; a page held back to one tick in two (or worse) does
    # not get there within the bound, or shows it in its gaps.
    wait_until(lambda: dashboard.run_js("return window.__ticks.length;") >= 10, 30, interval=0.5,
               message="ten ticks of the page's timer")
    gaps = dashboard.run_js("const t = window.__ticks; return t.slice(1).map((v, i) => v - t[i]);")
    assert len(gaps) >= 9, gaps
    assert max(gaps) < 1500, gaps


@pytest.fixture
def drag_source():
    path = build_file("tests/quillmere-test-drag-source", "QUILLMERE_DRAG_SOURCE")
    if not path.is_file():
        pytest.skip(f"the drag source is not built ({path})")
    return str(path)


@pytest.mark.not_on_webkit_yet("the files of a drop: WebKit gives the page an empty dataTransfer.files")
def test_a_file_dropped_on_the_dashboard_reaches_the_page(shell, dashboard, drag_source, tmp_path):
    attachment = tmp_path / "invoice 42.pdf"
    attachment.write_bytes(b"%PDF-1.4 test\n")
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('drop-zone');"), 10, message="the tools")
    x, y, inner = dashboard.run_js(
        "const e = document.getElementById('drop-zone'); e.scrollIntoView({block: 'center'});"
        "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, innerHeight];")
    left, top, _, height = shell.geometry(shell.wait_window())
    target = (int(left + x), int(top + height - inner + y))

    # A file manager's window, from which the file is dragged with the real pointer.
    source_log = open(tmp_path / "drag-source.log", "wb")
    source = subprocess.Popen([drag_source, str(attachment)], env=shell.env.env, stdout=source_log,
                              stderr=subprocess.STDOUT, start_new_session=True)
    try:
        window = shell.xdotool("search", "--sync", "--onlyvisible", "--name", "^Drag source$").split()[0]
        geometry = dict(line.split("=") for line in shell.xdotool("getwindowgeometry", "--shell", window).split())
        start = (int(geometry["X"]) + 100, int(geometry["Y"]) + 100)
        mark = dashboard.mark()
        shell.xdotool("mousemove", *start, "mousedown", "1")
        for step in range(1, 21):
            shell.xdotool("mousemove", start[0] + (target[0] - start[0]) * step // 20,
                          start[1] + (target[1] - start[1]) * step // 20)
            time.sleep(0.05)
        # A hand comes to rest over the target: the page's last dragover there says it takes the drop.
        for dx in (2, 0, 2, 0):
            shell.xdotool("mousemove", target[0] + dx, target[1])
            time.sleep(0.1)
        shell.xdotool("mouseup", "1")
        dropped = dashboard.wait_for(kind="tool", tool="attach", after=mark, timeout=10)
        assert dropped["result"] == "invoice 42.pdf (14 bytes)", (tmp_path / "drag-source.log").read_text()
    finally:
        source.kill()
        source.wait(5)
        source_log.close()


def test_the_attachment_field_opens_the_file_chooser(shell, dashboard):
    loaded(shell, dashboard)
    wait_until(lambda: dashboard.run_js("return !!document.getElementById('attach');"), 10, message="the tools")
    main = shell.wait_window()
    click(shell, dashboard, "#attach")
    chooser = wait_until(lambda: next((w for w in shell.windows() if w.id != main.id and shell._viewable(w)
                                       and shell._managed(w)), None), 15, message="the file chooser")
    mark = dashboard.mark()
    shell.dismiss(chooser.id, "Escape")
    assert dashboard.run_js("return document.getElementById('attach').files.length;") == 0
    assert not dashboard.observations(mark, kind="tool", tool="attach")
