"""The shell's spine on the real binary: start-up, the start page, the page bridge and its
access control, the engine's command line, and the single instance."""
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import FAST_AND_REAL
from harness_dashboard import Dashboard, ResettingServer, demo_server
from harness_desktop import wait_until
from harness_shell import shell_engine

START_LINE = r"INFO\s+quillmere_desktop_lib: Quillmere 1\.0\.5 → http://127\.0\.0\.1:8765/"


def loads(dashboard, after=0):
    return [o for o in dashboard.observations(after, kind="load")]


def invoke(dashboard, command, args=None, frame=None, origin=None):
    """Call a shell command from a page; returns {"ok": ..., "value"/"error": ...}."""
    body = (f"return await window.__QUILLMERE_IPC.invoke({json.dumps(command)}, {json.dumps(args or {})})"
            ".then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}));")
    return dashboard.run_js(body, frame=frame, origin=origin)


@pytest.mark.smoke
def test_start_line_page_and_bootstrap(shell, dashboard):
    shell.start()
    shell.wait_log(START_LINE)
    load = dashboard.wait_for(kind="load", frame="top", timeout=20)
    assert load["href"] == "http://127.0.0.1:8765/"
    assert load["bootstrap"] == {"appUrl": "http://127.0.0.1:8765", "version": "1.0.5", "flavour": "demo",
                                 "platform": "linux", "nativeSound": True, "notificationPermission": "unknown",
                                 "push": {"state": "pending"}}
    assert load["hasIpc"] is True
    w = shell.wait_window()
    x, y, width, height = shell.geometry(w)
    assert (width, height) == (1280, 820)
    shell.xdotool("windowsize", str(w.id), "700", "400")
    # The window manager answers the request in its own time.
    wait_until(lambda: shell.geometry(w)[2:] != (1280, 820), 10, message="the window resized")
    assert shell.geometry(w)[2:] == (1024, 680)  # the minimum size holds
    # The same bootstrap on every top-frame document, and a reload sees it afresh.
    mark = dashboard.mark()
    dashboard.run_js("location.reload(); return 1;")
    again = dashboard.wait_for(kind="load", frame="top", after=mark, timeout=15)
    assert again["bootstrap"]["appUrl"] == "http://127.0.0.1:8765"


def installed_engine():
    """What the log must name: the engine library this machine has installed, as its packages say."""
    package = "webkit2gtk-4.1" if shell_engine() == "webkit" else "Qt6WebEngineCore"
    version = re.escape(subprocess.run(["pkg-config", "--modversion", package], capture_output=True, text=True,
                                       check=True).stdout.strip())
    if shell_engine() == "webkit":
        return rf"WebKitGTK {version}$"
    # Qt WebEngine names the Chromium it is built on and the last Chromium release whose
    # security fixes it carries.
    return rf"Qt WebEngine {version} \(Chromium \d+(\.\d+){{3}}, security fixes up to \d+(\.\d+){{3}}\)$"


def test_the_first_line_names_the_engine_and_its_version(shell, dashboard):
    shell.start()
    shell.wait_log(START_LINE)
    first = next(line for line in shell.log_text("stderr").splitlines() if " INFO " in line or " WARN " in line)
    assert re.search(r"INFO\s+quillmere_desktop_lib: Quillmere 1\.0\.5 on " + installed_engine(), first), first


def test_start_line_follows_the_log_filter(shell, dashboard):
    shell.env.env["QUILLMERE_LOG"] = "warn"
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    assert "Quillmere 1.0.5" not in shell.log_text()


def test_commands_through_the_bridge(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    info = invoke(dashboard, "app_info")
    assert info["ok"]
    assert list(info["value"].items()) == [("version", "1.0.5"), ("flavour", "demo"),
                                           ("appUrl", "http://127.0.0.1:8765/"), ("platform", "linux")]
    assert invoke(dashboard, "ipc_check", {"origin": "from-the-page"}) == {"ok": True, "value": None}
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::commands: IPC reachable from from-the-page")
    focused = invoke(dashboard, "window_focused")
    assert focused["ok"] and isinstance(focused["value"], bool)

    bad = [("set_badge", {"count": -1}, "count"), ("set_badge", {"count": 1.5}, "count"),
           ("set_badge", {}, "count"), ("notify", {"title": 5, "body": "b"}, "title"),
           ("print_html", {"html": "<p>", "title": False}, "title"), ("ipc_check", {}, "origin")]
    for command, args, key in bad:
        reply = invoke(dashboard, command, args)
        assert not reply["ok"], (command, args)
        assert f"`{key}`" in reply["error"] and command in reply["error"], reply
    unknown = invoke(dashboard, "launch_missiles")
    assert not unknown["ok"] and "launch_missiles" in unknown["error"]
    assert "IPC reachable from" not in shell.log_text().split("from-the-page", 1)[1]


def test_window_focused_when_hidden(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    shell.wait_window()
    shell.launch_second("--test-window=closed")
    wait_until(lambda: not shell.is_viewable(), 10, message="window hidden")
    assert invoke(dashboard, "window_focused") == {"ok": True, "value": False}


@pytest.mark.parametrize("sandbox", ["0", "1"])
def test_frames_of_other_origins_cannot_call(shell, dashboard, sandbox):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    src = ("http://localhost:8765/__test/page?title=Foreign" if sandbox == "0"
           else "http://127.0.0.1:8765/__test/page?title=Sandboxed")
    dashboard.run_js(f"location.href = '/__test/iframe?sandbox={sandbox}&src=' + encodeURIComponent({json.dumps(src)}); return 1;")
    frame_origin = "http://localhost:8765" if sandbox == "0" else "null"
    frame_load = dashboard.wait_for(kind="load", frame="iframe", origin=frame_origin, timeout=20)
    assert frame_load["bootstrap"] is None and frame_load["hasIpc"] is False
    probe = """
      const tries = [];
      try { tries.push(typeof window.__QUILLMERE_IPC); } catch (e) { tries.push('error'); }
      try { await top.__QUILLMERE_IPC.invoke('ipc_check', {origin: 'framed'}); tries.push('called'); }
      catch (e) { tries.push('refused'); }
      return tries;"""
    assert dashboard.run_js(probe, frame="iframe", origin=frame_origin) == ["undefined", "refused"]
    time.sleep(0.5)
    assert "IPC reachable from framed" not in shell.log_text()
    # The top frame of the same page still may.
    assert invoke(dashboard, "ipc_check", {"origin": "top"})["ok"]


def test_documents_off_the_dashboard_origins_are_refused(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    # A blob document is allowed to load in the window, but is not a granted page.
    script = """
      const html = `<script>window.__QUILLMERE_IPC.invoke('ipc_check', {origin: 'blob'})
        .then(() => 'resolved', e => 'rejected: ' + e)
        .then(r => fetch('http://127.0.0.1:8765/__observe', {method: 'POST', mode: 'no-cors',
          body: JSON.stringify({kind: 'blob-call', result: r})}));<\\/script>`;
      location.href = URL.createObjectURL(new Blob([html], {type: 'text/html'}));
      return 1;"""
    dashboard.run_js(script)
    seen = dashboard.wait_for(kind="blob-call", timeout=15)
    assert seen["result"].startswith("rejected"), seen
    assert "IPC reachable from blob" not in shell.log_text()


def test_engine_never_sees_the_shell_command_line(shell, dashboard):
    def port_open(port):
        with socket.socket() as s:
            s.settimeout(0.3)
            return s.connect_ex(("127.0.0.1", port)) == 0

    shell.start("--remote-debugging-port=9333", "--webEngineArgs", "--remote-debugging-port=9334",
                "--no-sandbox", "quillmere://inbox/--remote-debugging-port=9335")
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    rc, _ = shell.launch_second("--remote-debugging-port=9336", "--webEngineArgs", "--remote-debugging-port=9337")
    assert rc == 0
    time.sleep(1)
    assert not any(port_open(p) for p in range(9333, 9338))
    assert "remote-debugging" not in shell.log_text().split("Init Parameters", 1)[-1].split("quillmere_desktop_lib", 1)[0]


def test_hidden_start_and_second_launch_shows(shell, dashboard):
    mark = dashboard.mark()
    shell.start(hidden=True)
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    # Past the shell's own end of the load, which would be where a window came up.
    dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=15)
    assert shell.find_window() is None or not shell.is_viewable()
    rc, seconds = shell.launch_second()
    assert rc == 0 and seconds < 1.0
    shell.wait_window(timeout=10)
    assert shell.running


@pytest.mark.smoke
def test_second_launch_hands_over_and_ends(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    shell.wait_window()
    rc, seconds = shell.launch_second("quillmere://customers/AbC-9")
    assert rc == 0 and seconds < 1.0
    dashboard.wait_for(kind="route", path="/customers/AbC-9", timeout=10)
    assert len(shell.windows()) >= 1
    assert shell.log_text().count("deep link quillmere://customers/AbC-9 → /customers/AbC-9") == 1


def test_a_busy_instance_gets_a_launch_exactly_once(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    shell.wait_window()
    # Past the shell's own end of the load too, so the link is not also replayed as a waiting navigation.
    wait_until(lambda: dashboard.run_js("return document.readyState;") == "complete", 10, message="page loaded")
    dashboard.wait_for(kind="event", name="quillmere:push", timeout=15)
    mark, log_mark = dashboard.mark(), shell.log_mark()
    # The running shell does not read anything for 3 s, as when its event loop is busy.
    os.kill(shell.pid, signal.SIGSTOP)
    resume = threading.Timer(3.0, os.kill, (shell.pid, signal.SIGCONT))
    resume.start()
    try:
        rc, seconds = shell.launch_second("quillmere://inbox/31")
    finally:
        resume.join()
    assert rc == 0, shell.second_output()
    assert seconds >= 2.5, "the launch waited for the stopped instance"
    dashboard.wait_for(kind="route", path="/inbox/31", after=mark, timeout=10)
    time.sleep(1.5)
    assert shell.log_text("stderr")[log_mark[1]:].count("deep link quillmere://inbox/31 → /inbox/31") == 1
    assert len(dashboard.observations(mark, kind="route", path="/inbox/31")) == 1


def test_twenty_simultaneous_launches_leave_one_instance(shell_env, shell_binary, dashboard):
    procs = []
    for i in range(20):
        log = open(shell_env.root / f"launch-{i}.log", "wb")
        procs.append(subprocess.Popen([str(shell_binary), f"quillmere://inbox/{i}"], env=shell_env.env,
                                      stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
    try:
        wait_until(lambda: sum(p.poll() is None for p in procs) == 1, 40, message="one instance left")
        assert all(p.returncode == 0 for p in procs if p.poll() is not None)
        primary = next(p for p in procs if p.poll() is None)
        text = (shell_env.root / f"launch-{procs.index(primary)}.log").read_text()
        # Every launch's link reached the one instance, each exactly once.
        wait_until(lambda: all((shell_env.root / f"launch-{procs.index(primary)}.log").read_text()
                               .count(f"deep link quillmere://inbox/{i} → /inbox/{i}") == 1 for i in range(20)),
                   30, message="all twenty links handled")
        time.sleep(1)
        assert sum(p.poll() is None for p in procs) == 1
    finally:
        for p in procs:
            if p.poll() is None:
                os.killpg(p.pid, 9)
                p.wait()


def test_stale_endpoint_after_a_kill(shell, dashboard):
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    shell.kill()
    assert any(shell.env.runtime_dir.iterdir()), "lock and socket are left behind"
    mark = dashboard.mark()
    shell.start()
    shell.wait_log(START_LINE)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=20)
    rc, seconds = shell.launch_second("quillmere://inbox/7")
    assert rc == 0 and seconds < 1.0
    dashboard.wait_for(kind="route", path="/inbox/7", timeout=10)


@FAST_AND_REAL
def test_start_page_retries_with_growing_waits(timed_shell, timings):
    shell = timed_shell
    retry_s = timings["startPageRetryMs"] / 1000
    # A pause is told from the engine's resends of a reset connection (within moments of each
    # other) by its length; the rest of each bound absorbs a busy machine.
    pause_s = 0.8 * retry_s
    refuser = ResettingServer()
    try:
        shell.start()
        def gaps():
            times = list(refuser.times)
            return [b - a for a, b in zip(times, times[1:])]
        # The dashboard's own load first (the engine may try a reset connection again), then
        # the start page's checks.
        wait_until(lambda: len([g for g in gaps() if g > pause_s]) >= 2, 3 * retry_s + 25,
                   message="the load and three checks")
        found = gaps()
        first_wait = next(i for i, g in enumerate(found) if g > pause_s)
        # The start page checks at once when the load has failed; a failed check is followed by
        # its first pause, then one twice as long (plus the time the check took).
        assert 1 <= first_wait <= 3 and all(g <= min(2.0, pause_s) for g in found[:first_wait]), found
        assert 0.9 * retry_s <= found[first_wait] <= retry_s + 2.0, found
        assert 1.9 * retry_s <= found[first_wait + 1] <= 2 * retry_s + 2.5, found
        shot = shell.screenshot()
        assert shot.exists()
    finally:
        refuser.stop()


@pytest.mark.smoke
def test_start_page_hands_over_once_the_dashboard_answers(shell):
    shell.start()
    shell.wait_window()
    shell.wait_log(r"showing the start page until the dashboard answers", timeout=30)
    dashboard = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
    try:
        # The start page's first check comes 5 s after it was shown: bounded for a busy machine.
        load = dashboard.wait_for(kind="load", frame="top", timeout=30)
        assert load["href"] == "http://127.0.0.1:8765/"
    finally:
        dashboard.stop()


def test_ui_language_reaches_the_page(shell, dashboard):
    shell.env.env["LANG"] = "de_DE.UTF-8"
    shell.env.env["LANGUAGE"] = "de"
    shell.start()
    dashboard.wait_for(kind="load", frame="top", timeout=20)
    assert dashboard.run_js("return navigator.language;").startswith("de")
