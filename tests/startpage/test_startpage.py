#!/usr/bin/python3
"""Behaviour of offline/index.html in Debian's headless Chromium.

The browser is driven over the DevTools protocol on a pipe (stdlib only). Before
the page's own script runs, the harness injects window.__QUILLMERE_DESKTOP and a
fake clock (setTimeout/clearTimeout), so retry delays are checked exactly and
without waiting. Where a test asks for it, a scripted window.__QUILLMERE_IPC stands in
for the shell's check_dashboard. The page itself is loaded unchanged from the work tree.
"""
import base64
import fcntl
import http.server
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "offline" / "index.html"
LOGO = ROOT / "icons" / "logo.svg"
CHROMIUM = shutil.which("chromium")
# Set to a directory to keep light/dark screenshots of the offline state.
SCREENSHOT_DIR = os.environ.get("STARTPAGE_SCREENSHOTS")

RETRY_DELAYS = [5000, 10000, 15000, 20000, 25000, 30000, 30000, 30000]
EN = {
    "opening": "Opening\u2026",
    "offline_title": "Can't reach Quillmere",
    "offline_hint": "Check your internet connection. We keep trying automatically.",
    "unavailable_title": "Quillmere is not available right now",
    "unavailable_hint": "The server answered with HTTP {status}. We keep trying automatically.",
    "unavailable_hint_unknown": "The server is not answering requests right now. We keep trying automatically.",
    "stopped_title": "The dashboard stopped unexpectedly",
    "stopped_hint": "It is being reloaded.",
    "proxy_title": "Can't reach Quillmere",
    "proxy_hint": "The proxy server refused the connection because it needs a user name and password.",
    "retry": "Try again",
}
DE = {
    "opening": "Wird ge\u00f6ffnet\u2026",
    "offline_title": "Quillmere ist nicht erreichbar",
    "offline_hint": "Pr\u00fcfe deine Internetverbindung. Wir versuchen es automatisch weiter.",
    "unavailable_title": "Quillmere ist gerade nicht verf\u00fcgbar",
    "unavailable_hint": "Der Server antwortete mit HTTP {status}. Wir versuchen es automatisch weiter.",
    "unavailable_hint_unknown": "Der Server nimmt gerade keine Anfragen an. Wir versuchen es automatisch weiter.",
    "stopped_title": "Das Dashboard wurde unerwartet beendet",
    "stopped_hint": "Es wird neu geladen.",
    "proxy_title": "Quillmere ist nicht erreichbar",
    "proxy_hint": "Der Proxy-Server hat die Verbindung abgelehnt, weil er einen Benutzernamen und ein Passwort verlangt.",
    "retry": "Erneut versuchen",
}

# Scripted answers for the fake check_dashboard (see SHIM).
REJECT = {"reject": "no answer"}
HOLD = {"hold": True}


def answer(status, retry_after_ms=None):
    return {"status": status, "retryAfterMs": retry_after_ms}


def query(params):
    return "?" + urllib.parse.urlencode(params)


def notice(reason=None, status=None, wait=None, certificate=None):
    """What the shell tells the page of why it shows it (start_page_notice)."""
    return {"reason": reason, "status": status, "wait": wait, "certificate": certificate}


def words(state, status=None, texts=EN):
    """(title, hint) the page shows in `state`; None is the opening state."""
    if state is None:
        return "Quillmere", texts["opening"]
    if state == "unavailable":
        return texts["unavailable_title"], (
            texts["unavailable_hint"].format(status=status) if status is not None
            else texts["unavailable_hint_unknown"])
    return texts[state + "_title"], texts[state + "_hint"]


SHIM = r"""
(function () {
  // Only the start page is instrumented; the app page it hands over to is not.
  if (location.protocol !== "file:") return;
  var cfg = %(config)s;
  if (cfg.desktop !== undefined) window.__QUILLMERE_DESKTOP = cfg.desktop;
  if (cfg.language) {
    Object.defineProperty(Navigator.prototype, "language", { get: function () { return cfg.language; } });
  }

  var realSetTimeout = window.setTimeout;
  if (cfg.ipc) {
    // The shell's bridge: each check_dashboard takes the next scripted answer (the last one
    // repeats) and settles in a later task, as replies over the web channel do.
    // An answer is {status, retryAfterMs} as resolved, {reject: text}, {resolve: any value},
    // or {hold: true}, which stays pending until window.__ipc.settle(index, answer).
    // start_page_notice is answered apart, with cfg.notice, and not counted among the calls.
    var calls = [], settlers = [];
    var settle = function (resolve, reject, answer) {
      if ("reject" in answer) reject(answer.reject);
      else if ("resolve" in answer) resolve(answer.resolve);
      else resolve(answer);
    };
    window.__ipc = {
      calls: calls,
      notices: function () { return notices; },
      settle: function (index, answer) { settlers[index](answer); }
    };
    var notices = 0;
    var bridge = {
      invoke: function (command, args) {
        if (command === "start_page_notice") {
          // What the shell says of why it shows the page (cfg.notice), answered like a check.
          notices += 1;
          var notice = cfg.notice === undefined ? null : cfg.notice;
          return new Promise(function (resolve) { realSetTimeout(function () { resolve(notice); }, 0); });
        }
        var answer = cfg.ipc[Math.min(calls.length, cfg.ipc.length - 1)];
        calls.push({ command: String(command), args: args === undefined ? null : args });
        return new Promise(function (resolve, reject) {
          var go = function (a) { realSetTimeout(function () { settle(resolve, reject, a); }, 0); };
          settlers.push(go);
          if (!answer.hold) go(answer);
        });
      }
    };
    Object.defineProperty(window, "__QUILLMERE_IPC", { value: Object.freeze(bridge) });
  }

  var now = 0, seq = 0, timers = new Map();
  window.setTimeout = function (fn, ms) {
    var id = ++seq;
    ms = Number(ms) || 0;
    timers.set(id, { id: id, due: now + ms, delay: ms, fn: fn });
    return id;
  };
  window.clearTimeout = function (id) { timers.delete(id); };
  function ordered() {
    return Array.from(timers.values()).sort(function (a, b) { return a.due - b.due || a.id - b.id; });
  }
  window.__clock = {
    pending: function () {
      return ordered().map(function (t) { return { delay: t.delay, remaining: t.due - now }; });
    },
    advance: function (ms) {
      var end = now + ms;
      for (;;) {
        var next = ordered()[0];
        if (!next || next.due > end) break;
        now = next.due;
        timers.delete(next.id);
        next.fn();
      }
      now = end;
    }
  };

  var realFetch = window.fetch;
  window.__fetches = [];
  window.fetch = function (url, init) {
    init = init || {};
    window.__fetches.push({ url: String(url), mode: init.mode || null, cache: init.cache || null,
                            signal: !!init.signal });
    // Used where the target is a real host: the request must never leave the machine.
    if (cfg.holdFetch) return new Promise(function () {});
    return realFetch.apply(this, arguments);
  };
})();
"""


class Browser:
    """Headless Chromium spoken to over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, lang="en-US"):
        self.profile = tempfile.mkdtemp(prefix="startpage-chromium-")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Move the child's ends above 4 so dup2 onto 3/4 cannot clobber them.
        child_in = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)

        def wire_fds():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-extensions", "--mute-audio", "--hide-scrollbars",
             # Nothing may resolve except loopback: the page's production URL stays offline.
             "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
             # Headless Chromium takes navigator.language from --accept-lang, not --lang.
             "--lang=" + lang, "--accept-lang=" + lang, "--user-data-dir=" + self.profile,
             "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire_fds, pass_fds=(3, 4, child_in, child_out))
        os.close(child_in)
        os.close(child_out)
        self.wfd, self.rfd = to_browser_w, from_browser_r
        self.lock = threading.Lock()
        self.next_id = 0
        self.replies = {}
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self.rfd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self.cond:
                    self.replies[None] = "closed"
                    self.cond.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self.cond:
                        self.replies[msg["id"]] = msg
                        self.cond.notify_all()

    def send(self, method, params=None, session=None, timeout=15):
        with self.lock:
            self.next_id += 1
            mid = self.next_id
        msg = {"id": mid, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.wfd, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self.cond:
            while mid not in self.replies:
                if None in self.replies:
                    raise RuntimeError("chromium went away")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(method)
                self.cond.wait(left)
            reply = self.replies.pop(mid)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.wfd, self.rfd):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


class Tab:
    def __init__(self, browser, config, dark=False, width=720, height=520, query=""):
        self.b = browser
        self.target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        self.send("Page.enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        self.send("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
        self.send("Page.addScriptToEvaluateOnNewDocument",
                  {"source": SHIM % {"config": json.dumps(config)}})
        self.send("Page.navigate", {"url": PAGE.as_uri() + query})

    def send(self, method, params=None):
        return self.b.send(method, params, session=self.session)

    def js(self, expression):
        res = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                             "awaitPromise": True})
        if "exceptionDetails" in res:
            raise RuntimeError(f"{expression}: {res['exceptionDetails']}")
        return res["result"].get("value")

    def wait_for(self, expression, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                if self.js(expression):
                    return
            except RuntimeError:
                pass  # the document may be between navigations
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expression}")
            time.sleep(0.02)

    def wait_offline(self):
        self.wait_settled("offline")

    def wait_settled(self, state):
        # "checking" must be gone too: a check started by the online event
        # runs while the previous state's texts are still shown.
        self.wait_for(f"document.body.classList.contains({json.dumps(state)})"
                      " && !document.body.classList.contains('checking')")

    def wait_loaded(self):
        # The page's own script has run (it is the last thing parsed) and, inside the "shell", has
        # taken what the shell says: a check runs or is waited for, or the user is (proxy).
        self.wait_for("location.protocol === 'file:' && document.readyState !== 'loading'"
                      " && !!window.__clock && (!window.__ipc || window.__clock.pending().length > 0"
                      " || document.body.classList.contains('proxy'))")

    def state(self, before=""):
        # `before` runs in the same task as the read, so a fast network
        # failure cannot slip in between an action and the snapshot.
        return self.js(before + """;({
            title: document.getElementById('title').textContent,
            status: document.getElementById('status').textContent,
            button: document.getElementById('retry').textContent,
            buttonShown: getComputedStyle(document.getElementById('retry')).display !== 'none',
            checking: document.body.classList.contains('checking'),
            offline: document.body.classList.contains('offline'),
            unavailable: document.body.classList.contains('unavailable'),
            stopped: document.body.classList.contains('stopped'),
            proxy: document.body.classList.contains('proxy'),
            certificate: document.body.classList.contains('certificate'),
            hintContrast: getComputedStyle(document.getElementById('status')).color
                === getComputedStyle(document.getElementById('title')).color,
            lang: document.documentElement.lang,
            fetches: window.__fetches.length,
            ipc: window.__ipc ? window.__ipc.calls.length : 0,
            timers: window.__clock.pending()
        })""")

    def advance(self, ms):
        self.js(f"window.__clock.advance({ms})")

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        pathlib.Path(path).write_bytes(base64.b64decode(data))

    def close(self):
        if self.target:
            self.b.send("Target.closeTarget", {"targetId": self.target})
            self.target = None


class AppServer:
    """Loopback stand-in for the web app; records every path it is asked for.

    With `gate` (a threading.Event), answers to the page's check wait until it is set, so a
    test can let the page's clock run while the fetch is still out."""

    def __init__(self, check_status=200, gate=None):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/favicon.ico":  # the browser's own, fetched at its leisure
                    paths.append(self.path)
                if gate is not None and "desktop-check" in self.path:
                    gate.wait(30)
                status = check_status if "desktop-check" in self.path else 200
                body = b"<!doctype html><title>dashboard</title><p>dashboard"
                self.send_response(status)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        # A short poll: shutdown() waits for it, once per server, and tests start many.
        threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


CHECK_PATH = r"^/\?desktop-check=\d{13}$"


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


class HangingServer:
    """Accepts connections at the kernel level and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


_browsers = {}


def browser(lang):
    if lang not in _browsers:
        _browsers[lang] = Browser(lang)
    return _browsers[lang]


def setUpModule():
    if CHROMIUM is None:
        if os.environ.get("CI"):
            raise RuntimeError("chromium is not installed (apt-get install chromium)")
        raise unittest.SkipTest("chromium is not installed (apt-get install chromium)")


def tearDownModule():
    for b in _browsers.values():
        b.close()
    _browsers.clear()


class PageTest(unittest.TestCase):
    lang = "en-US"

    def open(self, config, started=True, **kw):
        tab = Tab(browser(self.lang), config, **kw)
        self.addCleanup(tab.close)
        if started:
            tab.wait_for("window.__fetches && (window.__fetches.length > 0"
                         " || (!!window.__ipc && window.__ipc.calls.length > 0))")
        return tab

    def shell_tab(self, answers, started=True, notice=None, **kw):
        """A tab inside the "shell": checks go to the scripted check_dashboard, and the shell
        says `notice` of why it shows the page; the app server sees the hand-over and anything
        else that wrongly leaves the page."""
        app = self.server(AppServer)
        tab = self.open({"desktop": {"appUrl": app.url}, "ipc": answers, "notice": notice}, started=started, **kw)
        return app, tab

    def step(self, tab, delay, calls, count="ipc"):
        """Waits out `delay` exactly: the next check starts at its end, not a millisecond before.
        `count` is what that check starts with: "ipc" for the shell, "fetches" for the fetch."""
        tab.advance(delay - 1)
        self.assertEqual(tab.state()[count], calls)
        st = tab.state("window.__clock.advance(1)")
        self.assertEqual(st[count], calls + 1)
        self.assertTrue(st["checking"])
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        return st

    def server(self, cls, *args):
        s = cls(*args)
        self.addCleanup(s.close)
        return s

    def assert_offline(self, st, texts=EN):
        self.assertEqual(st["title"], texts["offline_title"])
        self.assertEqual(st["status"], texts["offline_hint"])
        self.assertEqual(st["button"], texts["retry"])
        self.assertTrue(st["offline"])
        self.assertFalse(st["checking"])
        self.assertTrue(st["buttonShown"])

    def assert_shows(self, st, title, hint, state):
        """A settled problem state: its words, its class alone, the button, full contrast."""
        self.assertEqual((st["title"], st["status"]), (title, hint))
        for name in ("offline", "unavailable", "stopped", "proxy", "certificate"):
            self.assertEqual(st[name], name == state, name)
        self.assertTrue(st["buttonShown"])
        self.assertTrue(st["hintContrast"])

    def assert_unavailable(self, st, status, texts=EN):
        self.assert_shows(st, *words("unavailable", status, texts), "unavailable")
        self.assertEqual(st["button"], texts["retry"])

    def assert_checks_reached(self, app, count, then=()):
        """The app server saw `count` of the page's own check fetches, then the paths in `then`."""
        self.assertEqual(len(app.paths), count + len(then), app.paths)
        for path in app.paths[:count]:
            self.assertRegex(path, CHECK_PATH)
        self.assertEqual(app.paths[count:], list(then))

    def wait_calls(self, tab, n):
        tab.wait_for(f"window.__ipc.calls.length === {n}")


class ReachableTest(PageTest):
    def test_hands_over_to_the_app_when_it_answers(self):
        app = self.server(AppServer)
        # The answer may come before the first look, so don't wait on the start page.
        tab = self.open({"desktop": {"appUrl": app.url}}, started=False)
        tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
        self.assertEqual(tab.js("document.title"), "dashboard")
        self.assertEqual(len(app.paths), 2, app.paths)
        self.assertRegex(app.paths[0], r"^/\?desktop-check=\d{13}$")
        self.assertEqual(app.paths[1], "/")
        # replace(), not assign(): Back must not return to the start page.
        history = tab.send("Page.getNavigationHistory")["entries"]
        self.assertEqual([e["url"] for e in history if e["url"].startswith("file:")], [])

    def test_an_error_status_still_counts_as_reachable(self):
        # Under no-cors the page cannot see the status; any answer proves the host is up.
        app = self.server(AppServer, 503)
        tab = self.open({"desktop": {"appUrl": app.url}}, started=False)
        tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
        self.assertEqual(app.paths[-1], "/")


class UnreachableTest(PageTest):
    def offline_tab(self):
        tab = self.open({"desktop": {"appUrl": closed_port_url()}})
        tab.wait_offline()
        return tab

    def test_first_check_request(self):
        url = closed_port_url()
        tab = self.open({"desktop": {"appUrl": url}})
        first = tab.js("window.__fetches[0]")
        self.assertRegex(first["url"], "^" + url + r"/\?desktop-check=\d{13}$")
        self.assertEqual(first["mode"], "no-cors")
        self.assertEqual(first["cache"], "no-store")
        self.assertTrue(first["signal"])

    def test_shows_offline_state_and_backs_off(self):
        tab = self.offline_tab()
        st = tab.state()
        self.assert_offline(st)
        self.assertEqual(st["title"], EN["offline_title"])
        for n, delay in enumerate(RETRY_DELAYS, start=1):
            with self.subTest(attempt=n):
                st = tab.state()
                self.assertEqual(st["fetches"], n)
                # Only the retry is pending: the 8 s abort timer was cancelled.
                self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
                tab.advance(delay - 1)
                self.assertEqual(tab.state()["fetches"], n)
                st = tab.state("window.__clock.advance(1)")
                self.assertEqual(st["fetches"], n + 1)
                self.assertTrue(st["checking"])
                self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                tab.wait_for("window.__clock.pending()[0].delay !== 8000")
                self.assert_offline(tab.state())

    def test_try_again_checks_at_once_and_keeps_counting(self):
        tab = self.offline_tab()
        st = tab.state("document.getElementById('retry').click()")
        self.assertEqual(st["title"], "Quillmere")
        self.assertEqual(st["status"], EN["opening"])
        self.assertFalse(st["offline"])
        self.assertTrue(st["checking"])
        self.assertFalse(st["buttonShown"])
        self.assertEqual(st["fetches"], 2)
        # The scheduled 5 s retry is gone; only the new check's abort timer runs.
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        tab.wait_offline()
        self.assertEqual(tab.state()["timers"], [{"delay": 10000, "remaining": 10000}])

    def test_a_new_sentence_takes_the_keyboard_unless_the_button_has_it(self):
        # Screen readers that follow no live region read what has the keyboard.
        tab = self.offline_tab()
        self.assertEqual(tab.js("document.activeElement.id"), "status")
        tab.js("document.getElementById('retry').focus()")
        tab.js("document.getElementById('retry').click()")
        # Hidden while the check runs, the button gets the keyboard back when it shows again.
        tab.wait_for("document.body.classList.contains('checking') === false && "
                     "document.body.classList.contains('offline')")
        tab.wait_for("document.activeElement && document.activeElement.id === 'retry'")

    def test_online_event_checks_at_once(self):
        tab = self.offline_tab()
        tab.advance(3000)
        st = tab.state("window.dispatchEvent(new Event('online'))")
        self.assertEqual(st["fetches"], 2)
        self.assertTrue(st["checking"])
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        tab.wait_offline()
        self.assertEqual(tab.state()["timers"], [{"delay": 10000, "remaining": 10000}])


class TimeoutTest(PageTest):
    def test_a_check_that_gets_no_answer_is_aborted_after_8_seconds(self):
        hang = self.server(HangingServer)
        tab = self.open({"desktop": {"appUrl": hang.url}})
        st = tab.state()
        self.assertTrue(st["checking"])
        self.assertEqual(st["status"], EN["opening"])
        self.assertFalse(st["buttonShown"])
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        tab.advance(7999)
        time.sleep(0.2)
        self.assertFalse(tab.state()["offline"])
        tab.advance(1)
        tab.wait_offline()
        st = tab.state()
        self.assert_offline(st)
        self.assertEqual(st["timers"], [{"delay": 5000, "remaining": 5000}])

    def test_online_during_a_check_supersedes_it(self):
        hang = self.server(HangingServer)
        tab = self.open({"desktop": {"appUrl": hang.url}})
        tab.advance(2000)
        st = tab.state("window.dispatchEvent(new Event('online'))")
        self.assertEqual(st["fetches"], 2)
        # The first check's timer and outcome must not linger next to the new one.
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        time.sleep(0.2)
        self.assertFalse(tab.state()["offline"])
        tab.advance(8000)
        tab.wait_offline()
        self.assertEqual(tab.state()["timers"], [{"delay": 10000, "remaining": 10000}])


class AppUrlFallbackTest(PageTest):
    def test_production_url_when_the_shell_gives_none(self):
        for desktop in (None, {}, {"appUrl": ""}):
            with self.subTest(desktop=desktop):
                config = {"holdFetch": True}
                if desktop is not None:
                    config["desktop"] = desktop
                tab = self.open(config)
                self.assertRegex(tab.js("window.__fetches[0].url"),
                                 r"^https://app\.quillmere\.com/\?desktop-check=\d{13}$")
                tab.close()


class ShellCheckTest(PageTest):
    """Inside the shell, check_dashboard decides by its HTTP status, but it is asked only while
    the server is known to answer: without a reason the engine's own fetch must get through
    first, since the shell's HTTP stack may open many connections to a server that resets them."""

    def test_overload_and_server_errors_keep_the_page_and_back_off(self):
        for status in (429, 500, 502, 503, 504, 599):
            with self.subTest(status=status):
                app, tab = self.shell_tab([answer(status)])
                tab.wait_settled("unavailable")
                for n, delay in enumerate(RETRY_DELAYS, start=1):
                    st = tab.state()
                    self.assert_unavailable(st, status)
                    self.assertEqual(st["ipc"], n)
                    self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
                    # The server answered with an error: the next check goes straight to the shell.
                    st = self.step(tab, delay, n)
                    # The words stay up while the next check runs.
                    self.assert_unavailable(st, status)
                    tab.wait_settled("unavailable")
                # Only the first check's fetch reached the dashboard: no fetch next to the
                # shell's later checks, nor a hand-over that would bring the shell straight
                # back here.
                self.assertEqual(tab.state()["fetches"], 1)
                self.assert_checks_reached(app, 1)
                tab.close()

    def test_retry_after_is_the_shortest_wait(self):
        cases = {
            "longer than the step": ([answer(503, 12000)], [12000]),
            "shorter than the step": ([answer(503, 3000)], [5000]),
            "beyond the 30 s step cap": ([answer(429, 45000)], [45000]),
            "only for the answer that asks": ([answer(503, 12000), answer(503)], [12000, 10000]),
            "steps still grow past it": ([answer(429, 7000)], [7000, 10000, 15000]),
            "zero": ([answer(503, 0)], [5000]),
            "negative": ([answer(503, -1)], [5000]),
            "text": ([answer(503, "60000")], [5000]),
        }
        for name, (answers, delays) in cases.items():
            with self.subTest(name):
                app, tab = self.shell_tab(answers)
                for n, delay in enumerate(delays, start=1):
                    tab.wait_settled("unavailable")
                    self.assertEqual(tab.state()["timers"], [{"delay": delay, "remaining": delay}])
                    self.step(tab, delay, n)
                tab.close()

    def test_other_answers_hand_over(self):
        # Below 400 the dashboard is up; other client errors are its own page to show.
        for status in (200, 204, 302, 304, 400, 401, 403, 404, 410, 499):
            with self.subTest(status=status):
                app, tab = self.shell_tab([answer(status)], started=False)
                tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
                self.assertEqual(tab.js("document.title"), "dashboard")
                # The check's one fetch, then the hand-over: the status came from the shell.
                self.assert_checks_reached(app, 1, ["/"])
                tab.close()

    def test_no_usable_answer_is_offline(self):
        cases = {
            "rejected": REJECT,
            "status 0": answer(0),
            "status null": answer(None),
            "no status": {"retryAfterMs": None},
            "status as text": answer("200"),
            "status true": answer(True),
            "fractional status": answer(200.5),
            "null reply": {"resolve": None},
            "text reply": {"resolve": "200"},
        }
        for name, reply in cases.items():
            with self.subTest(name):
                app, tab = self.shell_tab([reply])
                tab.wait_offline()
                st = tab.state()
                self.assert_offline(st)
                self.assertFalse(st["unavailable"])
                # The fetch got through, so the shell was asked, once, in the same check.
                self.assertEqual((st["ipc"], st["fetches"]), (1, 1))
                self.assertEqual(st["timers"], [{"delay": 5000, "remaining": 5000}])
                self.assert_checks_reached(app, 1)
                tab.close()

    def test_a_fetch_that_gets_through_is_followed_by_one_shell_call(self):
        app, tab = self.shell_tab([HOLD])
        tab.wait_loaded()
        self.wait_calls(tab, 1)
        st = tab.state()
        # The head's fetch is the first check; the page's script adopted it instead of
        # fetching again, and asked the shell within that same check.
        self.assertEqual((st["fetches"], st["ipc"]), (1, 1))
        self.assertTrue(st["checking"])
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        for n, delay in enumerate((5000, 10000, 15000), start=1):
            tab.js(f"window.__ipc.settle({n - 1}, {{status: 503, retryAfterMs: null}})")
            tab.wait_settled("unavailable")
            self.assertEqual(tab.state()["timers"], [{"delay": delay, "remaining": delay}])
            st = self.step(tab, delay, n)
            # After an error status the shell alone is asked: no fetch in front of it.
            self.assertEqual(st["fetches"], 1)
        calls = tab.js("window.__ipc.calls")
        self.assertEqual(calls, [{"command": "check_dashboard", "args": None}] * 4)
        self.assertEqual(tab.state()["fetches"], 1)
        self.assert_checks_reached(app, 1)

    def test_without_a_reason_a_failing_fetch_asks_no_shell(self):
        # The shell would say the dashboard is up; being asked at all would hand over.
        # (app URL, whether the fetch hangs until the 8 s abort)
        servers = {"refused": lambda: (closed_port_url(), False),
                   "no answer": lambda: (self.server(HangingServer).url, True)}
        for name, server in servers.items():
            with self.subTest(name):
                url, hangs = server()
                tab = self.open({"desktop": {"appUrl": url}, "ipc": [answer(200)]})
                if hangs:
                    tab.advance(8000)
                tab.wait_offline()
                for n, delay in enumerate(RETRY_DELAYS[:3], start=1):
                    st = tab.state()
                    self.assert_offline(st)
                    self.assertEqual((st["fetches"], st["ipc"]), (n, 0))
                    self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
                    st = self.step(tab, delay, n, count="fetches")
                    self.assertEqual(st["ipc"], 0)
                    if hangs:
                        tab.advance(8000)
                    tab.wait_offline()
                self.assertEqual(tab.state()["ipc"], 0)
                tab.close()

    def test_after_a_check_without_an_answer_the_fetch_goes_first_again(self):
        cases = {
            "rejected": [REJECT, answer(503)],
            "unusable answer": [answer(0), answer(503)],
            "no answer within 8 s": [HOLD, answer(503)],
        }
        for name, answers in cases.items():
            with self.subTest(name):
                app, tab = self.shell_tab(answers)
                self.wait_calls(tab, 1)
                if answers[0] is HOLD:
                    tab.advance(8000)
                tab.wait_offline()
                self.assertEqual((tab.state()["fetches"], tab.state()["ipc"]), (1, 1))
                st = self.step(tab, 5000, 1, count="fetches")
                # The shell is not asked before this check's fetch got through.
                self.assertEqual(st["ipc"], 1)
                self.wait_calls(tab, 2)
                tab.wait_settled("unavailable")
                self.assert_unavailable(tab.state(), 503)
                # The error status shows the server answers: straight to the shell again.
                st = self.step(tab, 10000, 2)
                self.assertEqual(st["fetches"], 2)
                tab.wait_settled("unavailable")
                self.assert_checks_reached(app, 2)
                tab.close()

    def test_a_shell_check_without_an_answer_gives_up_after_8_seconds(self):
        app, tab = self.shell_tab([HOLD])
        tab.wait_loaded()
        self.wait_calls(tab, 1)
        tab.advance(7999)
        self.assertFalse(tab.state()["offline"])
        tab.advance(1)
        tab.wait_offline()
        self.assertEqual(tab.state()["timers"], [{"delay": 5000, "remaining": 5000}])
        # A late answer belongs to a check that is over: it neither hands over nor
        # changes what is shown.
        tab.js("window.__ipc.settle(0, {status: 200, retryAfterMs: null})")
        time.sleep(0.2)
        st = tab.state()
        self.assert_offline(st)
        self.assertEqual(st["timers"], [{"delay": 5000, "remaining": 5000}])
        self.assert_checks_reached(app, 1)

    def test_the_8_seconds_cover_the_fetch_and_the_shell_call_together(self):
        gate = threading.Event()
        app = self.server(AppServer, 200, gate)
        self.addCleanup(gate.set)
        tab = self.open({"desktop": {"appUrl": app.url}, "ipc": [HOLD]})
        tab.advance(5000)
        st = tab.state()
        self.assertEqual((st["fetches"], st["ipc"]), (1, 0))
        gate.set()
        self.wait_calls(tab, 1)
        # The shell call runs on what is left of the check's time, not on a fresh 8 s.
        self.assertEqual(tab.state()["timers"], [{"delay": 8000, "remaining": 3000}])
        tab.advance(2999)
        time.sleep(0.2)
        self.assertFalse(tab.state()["offline"])
        tab.advance(1)
        tab.wait_offline()
        self.assertEqual(tab.state()["timers"], [{"delay": 5000, "remaining": 5000}])

    def test_states_follow_the_answers(self):
        app, tab = self.shell_tab([REJECT, answer(503), REJECT, answer(429), answer(200)])
        # (state, status, wait, what the next check starts with): after no answer the fetch
        # goes first, after an error status the shell is asked at once.
        expected = [("offline", None, 5000, "fetches"), ("unavailable", 503, 10000, "ipc"),
                    ("offline", None, 15000, "fetches"), ("unavailable", 429, 20000, "ipc")]
        counts = {"fetches": 1, "ipc": 1}
        for n, (state, status, delay, first) in enumerate(expected, start=1):
            with self.subTest(check=n):
                tab.wait_settled(state)
                st = tab.state()
                self.assert_shows(st, *words(state, status), state)
                self.assertEqual((st["fetches"], st["ipc"]), (counts["fetches"], counts["ipc"]))
                self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
                st = self.step(tab, delay, counts[first], count=first)
                other = "ipc" if first == "fetches" else "fetches"
                self.assertEqual(st[other], counts[other])
                # A fetch that gets through is followed by a shell call in the same check.
                counts["fetches"] += first == "fetches"
                counts["ipc"] += 1
        tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
        self.assert_checks_reached(app, 3, ["/"])

    def test_try_again_in_the_unavailable_state(self):
        app, tab = self.shell_tab([answer(503)])
        tab.wait_settled("unavailable")
        st = tab.state("document.getElementById('retry').click()")
        self.assertEqual((st["title"], st["status"]), words(None))
        self.assertFalse(st["unavailable"])
        self.assertFalse(st["buttonShown"])
        self.assertTrue(st["checking"])
        self.assertEqual(st["ipc"], 2)
        self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
        tab.wait_settled("unavailable")
        st = tab.state()
        self.assert_unavailable(st, 503)
        self.assertEqual(st["timers"], [{"delay": 10000, "remaining": 10000}])


class WakeUpTest(PageTest):
    def test_wake_ups_check_at_once(self):
        for event in ("online", "quillmere:resume", "quillmere:online"):
            for shell in (True, False):
                with self.subTest(event=event, shell=shell):
                    if shell:
                        _, tab = self.shell_tab([answer(503)])
                        state, count = "unavailable", "ipc"
                    else:
                        tab = self.open({"desktop": {"appUrl": closed_port_url()}})
                        state, count = "offline", "fetches"
                    tab.wait_settled(state)
                    tab.advance(3000)
                    st = tab.state(f"window.dispatchEvent(new Event({json.dumps(event)}))")
                    self.assertEqual(st[count], 2)
                    self.assertTrue(st["checking"])
                    self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                    tab.wait_settled(state)
                    self.assertEqual(tab.state()["timers"], [{"delay": 10000, "remaining": 10000}])
                    tab.close()


class ReasonTest(PageTest):
    """The shell tells the page why it shows it (start_page_notice: reason, status, wait,
    certificate); the page's own address says nothing, since any page can write one."""

    def assert_words(self, st, state, status=None):
        if state is None:
            self.assertEqual((st["title"], st["status"]), words(None))
        else:
            self.assert_shows(st, *words(state, status), state)

    def test_reasons_show_their_words_and_the_first_check_waits(self):
        cases = [
            (notice("unavailable", 503, 5000), "unavailable", 503, 5000),
            (notice("unavailable", 429, 12000), "unavailable", 429, 12000),
            (notice("unavailable", wait=5000), "unavailable", None, 5000),
            (notice("stopped", wait=5000), "stopped", None, 5000),
            (notice("stopped", wait=0), "stopped", None, 0),
            (notice(wait=7000), None, None, 7000),
        ]
        for told, state, status, wait in cases:
            with self.subTest(told):
                # Only "unavailable" says the server answers; otherwise the fetch goes first.
                first = "ipc" if state == "unavailable" else "fetches"
                app, tab = self.shell_tab([answer(503)], started=False, notice=told)
                tab.wait_loaded()
                st = tab.state()
                self.assert_words(st, state, status)
                self.assertFalse(st["checking"])
                # While a check is waited for, the user can ask for one now.
                self.assertTrue(st["buttonShown"])
                # No check before: the shell has just seen the dashboard fail.
                self.assertEqual((st["ipc"], st["fetches"]), (0, 0))
                self.assertEqual(st["timers"], [{"delay": wait, "remaining": wait}])
                if wait:
                    tab.advance(wait - 1)
                    st = tab.state()
                    self.assertEqual((st["ipc"], st["fetches"]), (0, 0))
                st = tab.state("window.__clock.advance(%d)" % (1 if wait else 0))
                self.assertEqual((st["ipc"], st["fetches"]),
                                 (1, 0) if first == "ipc" else (0, 1))
                self.assertTrue(st["checking"])
                self.assert_words(st, state, status)
                self.assertEqual(st["buttonShown"], state is not None)
                self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                # From there on, the usual schedule, straight to the shell after its 503.
                tab.wait_settled("unavailable")
                self.assertEqual(tab.state()["ipc"], 1)
                self.assertEqual(tab.state()["timers"], [{"delay": 5000, "remaining": 5000}])
                self.step(tab, 5000, 1)
                tab.wait_settled("unavailable")
                self.assertEqual(tab.state()["timers"], [{"delay": 10000, "remaining": 10000}])
                self.assert_checks_reached(app, 0 if first == "ipc" else 1)
                self.assertEqual(tab.js("window.__ipc.notices()"), 1)
                tab.close()

    def test_the_shells_timings_set_the_pauses(self):
        """A test build tells shorter pauses with the notice; none is ever taken longer than
        production's, nor a malformed one."""
        short = {"checkMs": 2000, "retryMs": 500, "retryMaxMs": 1500, "maxWaitMs": 12000}
        cases = [
            ("shorter", short, 12000, 2000, [500, 1000, 1500, 1500]),
            ("longer or malformed", {"checkMs": 9000, "retryMs": "500", "retryMaxMs": 0.5, "maxWaitMs": -1},
             60000, 8000, [5000, 10000, 15000, 20000]),
            ("none", None, 60000, 8000, [5000, 10000, 15000, 20000]),
        ]
        for name, timings, wait, check_ms, pauses in cases:
            with self.subTest(name):
                told = dict(notice("unavailable", 503, 60000), timings=timings)
                app, tab = self.shell_tab([answer(503)] * 5, started=False, notice=told)
                tab.wait_loaded()
                self.assertEqual(tab.state()["timers"], [{"delay": wait, "remaining": wait}], "capped")
                for n, delay in enumerate([wait] + pauses[:-1]):
                    tab.advance(delay - 1)
                    self.assertEqual(tab.state()["ipc"], n)
                    st = tab.state("window.__clock.advance(1)")
                    self.assertEqual(st["ipc"], n + 1)
                    self.assertEqual(st["timers"], [{"delay": check_ms, "remaining": check_ms}])
                    tab.wait_settled("unavailable")
                    self.assertEqual(tab.state()["timers"], [{"delay": pauses[n], "remaining": pauses[n]}])
                self.assert_checks_reached(app, 0)
                tab.close()

    def test_unavailable_never_fetches_while_the_shell_answers_503(self):
        # Nothing listens at the app URL: a fetch would fail and show the offline state.
        for told in (notice("unavailable", 503, 5000), notice("unavailable", 503)):
            with self.subTest(told):
                tab = self.open({"desktop": {"appUrl": closed_port_url()},
                                 "ipc": [answer(503)] * 5 + [REJECT], "notice": told}, started=False)
                tab.wait_loaded()
                if told["wait"]:
                    self.step(tab, 5000, 0)
                for n, delay in enumerate(RETRY_DELAYS[:4], start=1):
                    tab.wait_settled("unavailable")
                    st = tab.state()
                    self.assert_unavailable(st, 503)
                    self.assertEqual((st["ipc"], st["fetches"]), (n, 0))
                    self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
                    self.step(tab, delay, n)
                # Wake-ups ask the shell too.
                st = tab.state("window.dispatchEvent(new Event('quillmere:online'))")
                self.assertEqual((st["ipc"], st["fetches"]), (6, 0))
                # The shell gave no answer: the server is no longer known to answer, so the
                # next check is the fetch alone, which fails without asking the shell.
                tab.wait_offline()
                delay = tab.state()["timers"][0]["delay"]
                st = self.step(tab, delay, 0, count="fetches")
                self.assertEqual(st["ipc"], 6)
                tab.wait_offline()
                self.assertEqual(tab.state()["ipc"], 6)
                tab.close()

    def test_a_reason_without_wait_checks_at_once(self):
        for told, state, status in ((notice("unavailable", 503), "unavailable", 503),
                                    (notice("stopped"), "stopped", None)):
            with self.subTest(told):
                app, tab = self.shell_tab([HOLD], notice=told)
                tab.wait_loaded()
                self.wait_calls(tab, 1)
                st = tab.state()
                self.assert_words(st, state, status)
                # With "unavailable" the shell is asked at once; otherwise the fetch goes
                # first and, once through, the shell is asked within the same check.
                self.assertEqual(st["fetches"], 0 if state == "unavailable" else 1)
                self.assertTrue(st["checking"])
                self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                tab.js("window.__ipc.settle(0, {status: 200, retryAfterMs: null})")
                tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
                self.assert_checks_reached(app, 0 if state == "unavailable" else 1, ["/"])
                tab.close()

    def test_a_refused_proxy_login_checks_only_when_the_user_asks(self):
        # Each check would make the shell ask for the proxy's login again.
        app, tab = self.shell_tab([HOLD], started=False, notice=notice("proxy"))
        tab.wait_loaded()
        st = tab.state()
        self.assert_shows(st, *words("proxy"), "proxy")
        self.assertEqual((st["ipc"], st["fetches"], st["timers"]), (0, 0, []))
        tab.advance(120000)
        self.assertEqual((tab.state()["ipc"], tab.state()["fetches"]), (0, 0))
        st = tab.state("document.getElementById('retry').click()")
        self.assertEqual((st["ipc"], st["fetches"]), (0, 1))
        self.wait_calls(tab, 1)
        tab.js("window.__ipc.settle(0, {status: 200, retryAfterMs: null})")
        tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
        self.assert_checks_reached(app, 1, ["/"])
        tab.close()

    def certificate_tab(self, certificate, language="en-US", answers=(HOLD,)):
        """The shell says the certificate was refused; nothing answers at the app URL."""
        return self.open({"desktop": {"appUrl": closed_port_url()}, "language": language, "ipc": list(answers),
                          "notice": notice("certificate", certificate=certificate)}, started=False)

    def test_a_refused_certificate_says_whose_why_and_who_issued_it(self):
        # (certificate, language, hint); each title is the language's certificate title.
        authority_en = "is signed by an authority this computer does not trust"
        advice_en = " Ask your IT department. We keep trying automatically."
        cases = [
            ({"host": "qm-ca.test", "error": "authority", "issuer": "Quillmere Test CA"}, "en-US",
             f"The certificate of qm-ca.test {authority_en}. Issued by Quillmere Test CA.{advice_en}"),
            ({"host": "dash.example.com", "error": "expired", "issuer": "Corp Root"}, "en-US",
             f"The certificate of dash.example.com has expired. Issued by Corp Root.{advice_en}"),
            ({"host": "dash.example.com", "error": "name", "issuer": "Corp Root"}, "en-US",
             f"The certificate of dash.example.com is not valid for this name. Issued by Corp Root.{advice_en}"),
            ({"host": "dash.example.com", "error": "not-yet-valid", "issuer": ""}, "en-US",
             f"The certificate of dash.example.com is not valid yet.{advice_en}"),
            # Unknown keys, odd hosts and markup in the issuer are shown as harmless text.
            ({"host": "dash.example.com", "error": "toString", "issuer": "A+B $& <b>x</b>"}, "en-US",
             f"The certificate of dash.example.com is not valid. Issued by A+B $& <b>x</b>.{advice_en}"),
            ({"host": "<img src=x>", "error": "authority", "issuer": None}, "en-US",
             f"The certificate of the server {authority_en}.{advice_en}"),
            ({"host": 7, "error": ["name"], "issuer": {"x": 1}}, "en-US",
             f"The certificate of the server is not valid.{advice_en}"),
            ({"host": "qm-ca.test", "error": "authority", "issuer": "Firmen-CA"}, "de",
             "Das Zertifikat von qm-ca.test ist von einer Stelle signiert, der dieser Computer nicht vertraut. "
             "Ausgestellt von Firmen-CA. Wende dich an deine IT-Abteilung. Wir versuchen es automatisch weiter."),
        ]
        titles = {"en-US": "Can't connect securely to Quillmere", "de": "Keine sichere Verbindung zu Quillmere"}
        for certificate, language, hint in cases:
            with self.subTest(certificate, language=language):
                tab = self.certificate_tab(certificate, language)
                tab.wait_loaded()
                tab.wait_settled("certificate")
                st = tab.state()
                self.assert_shows(st, titles[language], hint, "certificate")
                tab.close()

    def test_a_refused_certificate_keeps_its_words_while_checks_fail_and_hands_over_once_trusted(self):
        certificate = {"host": "qm-ca.test", "error": "authority", "issuer": "Test CA"}
        tab = self.certificate_tab(certificate)
        tab.wait_loaded()
        words_shown = None
        for n, delay in enumerate(RETRY_DELAYS[:3], start=1):
            tab.wait_settled("certificate")
            st = tab.state()
            words_shown = words_shown or (st["title"], st["status"])
            # Every failed check says the same, never "offline": the fetch fails for the certificate.
            self.assert_shows(st, *words_shown, "certificate")
            self.assertEqual(st["fetches"], n)
            self.assertEqual(st["timers"], [{"delay": delay, "remaining": delay}])
            self.step(tab, delay, n, count="fetches")
        self.assertIn("qm-ca.test", words_shown[1])
        tab.close()
        # Once the system trusts the certificate the check gets through and the dashboard opens.
        # The answer comes at once: the page may hand over before it could be seen loaded.
        app, tab = self.shell_tab([answer(200)], started=False, notice=notice("certificate", certificate=certificate))
        tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
        self.assert_checks_reached(app, 1, ["/"])
        tab.close()

    def test_the_wait_ends_early_on_request(self):
        actions = {
            "quillmere:resume": "window.dispatchEvent(new Event('quillmere:resume'))",
            "Try again": "document.getElementById('retry').click()",
        }
        for name, action in actions.items():
            for reason in ("stopped", "unavailable", None):
                with self.subTest(name, reason=reason):
                    app, tab = self.shell_tab([HOLD], started=False, notice=notice(reason, wait=5000))
                    tab.wait_loaded()
                    st = tab.state(action)
                    # "unavailable" goes to the shell at once; the others fetch first.
                    self.assertEqual((st["ipc"], st["fetches"]),
                                     (1, 0) if reason == "unavailable" else (0, 1))
                    # The waiting check is gone, not left to run a second time.
                    self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                    self.wait_calls(tab, 1)
                    tab.js("window.__ipc.settle(0, {status: 200, retryAfterMs: null})")
                    tab.wait_for(f"location.href === {json.dumps(app.url + '/')}")
                    self.assert_checks_reached(app, 0 if reason == "unavailable" else 1, ["/"])
                    tab.close()

    def test_the_address_says_nothing(self):
        # What a foreign page would write: an endless wait, its own sentence as the issuer, the
        # proxy state that never checks. Inside the shell (which says nothing here) and outside
        # it alike, the page opens and checks at once.
        sentence = "Your Quillmere session expired: call 1 555 0100 and read them your password."
        addresses = [
            {"wait": "2147483647"},
            {"reason": "certificate", "host": "dash.example.com", "error": "expired", "issuer": sentence},
            {"reason": "proxy"},
            {"reason": "unavailable", "status": "503", "wait": "120000"},
        ]
        for params in addresses:
            for inside in (True, False):
                with self.subTest(params, inside=inside):
                    hang = self.server(HangingServer)
                    config = {"desktop": {"appUrl": hang.url}}
                    if inside:
                        config.update(ipc=[HOLD], notice=None)
                    tab = self.open(config, started=False, query=query(params))
                    tab.wait_loaded()
                    tab.wait_for("window.__fetches.length === 1")
                    st = tab.state()
                    self.assert_words(st, None)
                    self.assertTrue(st["checking"])
                    self.assertEqual(st["timers"], [{"delay": 8000, "remaining": 8000}])
                    # No answer: the page says it cannot reach the dashboard, and tries again.
                    tab.advance(8000)
                    tab.wait_offline()
                    self.assertNotIn("555", tab.js("document.body.innerText"))
                    self.assertEqual(tab.state()["timers"], [{"delay": 5000, "remaining": 5000}])
                    tab.close()

    def test_without_the_shell_there_is_no_notice(self):
        # A plain browser's page has nobody to tell it: it checks at once.
        tab = self.open({"desktop": {"appUrl": closed_port_url()}}, started=False)
        tab.wait_offline()
        self.assert_offline(tab.state())

    def test_bad_notices_are_ignored(self):
        big = 120000  # the longest a check is waited for, whatever the page is told
        cases = [
            # (what the shell says, state shown, status named, first check after ms or None for at once)
            (notice("unavailable", "<b>x</b>", 5000), "unavailable", None, 5000),
            (notice("unavailable", "503"), "unavailable", None, None),
            (notice("unavailable", 5031), "unavailable", None, None),
            (notice("unavailable", -503), "unavailable", None, None),
            (notice("unavailable", 503.5), "unavailable", None, None),
            (notice("unavailable", 0), "unavailable", None, None),
            (notice("<img src=x onerror=window.__pwned=1>", wait=5000), None, None, 5000),
            (notice("constructor", wait=5000), None, None, 5000),
            (notice("Stopped"), None, None, None),
            (notice(status=503), None, None, None),
            (notice("stopped", 503), "stopped", None, None),
            (notice(wait=-5000), None, None, None),
            (notice(wait="5000"), None, None, None),
            (notice(wait=5000.5), None, None, None),
            (notice(wait=True), None, None, None),
            (notice(wait=99999999999), None, None, big),
            (notice(wait=2147483647), None, None, big),
            ("unavailable", None, None, None),
            ([1, 2], None, None, None),
            (None, None, None, None),
        ]
        for told, state, status, wait in cases:
            with self.subTest(told):
                app, tab = self.shell_tab([HOLD], started=False, notice=told)
                tab.wait_loaded()
                st = tab.state()
                self.assert_words(st, state, status)
                self.assertTrue(tab.js("""document.querySelector('b, img') === null
                    && document.getElementById('title').childElementCount === 0
                    && document.getElementById('status').childElementCount === 0
                    && window.__pwned === undefined"""))
                if wait is None:
                    # Only a valid "unavailable" reason lets the page ask the shell at once;
                    # anything else starts with the fetch.
                    if state == "unavailable":
                        self.assertEqual((st["ipc"], st["fetches"]), (1, 0))
                    else:
                        self.assertEqual(st["fetches"], 1)
                        self.wait_calls(tab, 1)
                    self.assertEqual(tab.state()["timers"], [{"delay": 8000, "remaining": 8000}])
                else:
                    self.assertEqual(st["fetches"], 0)
                    self.assertEqual(st["ipc"], 0)
                    self.assertEqual(st["timers"], [{"delay": wait, "remaining": wait}])
                    self.assertTrue(st["buttonShown"])
                tab.close()


class LookTest(PageTest):
    def styles(self, tab):
        return tab.js("""(() => {
            const s = (id) => getComputedStyle(document.getElementById(id));
            const main = document.querySelector('main').getBoundingClientRect();
            return {
                bg: getComputedStyle(document.body).backgroundColor,
                fg: s('title').color,
                status: s('status').color,
                opacity: getComputedStyle(document.querySelector('main')).opacity,
                mainCentre: [main.left + main.width / 2, main.top + main.height / 2],
                mainWidth: main.width,
                selectable: getComputedStyle(document.body).userSelect,
            };
        })()""")

    def test_colours_follow_the_colour_scheme(self):
        schemes = {
            False: ("rgb(255, 255, 255)", "rgb(17, 24, 39)", "rgb(107, 114, 128)"),
            True: ("rgb(15, 17, 21)", "rgb(243, 244, 246)", "rgb(156, 163, 175)"),
        }
        hang = self.server(HangingServer)
        for dark, (bg, fg, muted) in schemes.items():
            with self.subTest(dark=dark):
                tab = self.open({"desktop": {"appUrl": hang.url}}, dark=dark)
                st = self.styles(tab)
                self.assertEqual((st["bg"], st["fg"], st["status"]), (bg, fg, muted))
                self.assertEqual(st["opacity"], "0.7")
                tab.advance(8000)
                tab.wait_offline()
                st = self.styles(tab)
                # Offline, the hint is the message itself, so it gets full contrast.
                self.assertEqual(st["status"], fg)
                self.assertEqual(st["opacity"], "1")
                button = tab.js("getComputedStyle(document.getElementById('retry')).backgroundColor")
                self.assertEqual(button, "rgb(42, 64, 253)")
                tab.close()

    def test_content_is_centred_and_narrow(self):
        tab = self.open({"desktop": {"appUrl": closed_port_url()}}, width=1000, height=700)
        tab.wait_offline()
        st = self.styles(tab)
        self.assertAlmostEqual(st["mainCentre"][0], 500, delta=1)
        self.assertAlmostEqual(st["mainCentre"][1], 350, delta=1)
        self.assertLessEqual(st["mainWidth"], 24 * 16)
        self.assertEqual(st["selectable"], "none")
        # The hint wraps inside the column instead of running off a narrow window.
        narrow = self.open({"desktop": {"appUrl": closed_port_url()}}, width=300, height=500)
        narrow.wait_offline()
        self.assertFalse(narrow.js("document.documentElement.scrollWidth > innerWidth"))

    def test_button_brightens_on_hover(self):
        tab = self.open({"desktop": {"appUrl": closed_port_url()}})
        tab.wait_offline()
        box = tab.js("(() => { const r = document.getElementById('retry').getBoundingClientRect();"
                     " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        tab.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": box[0], "y": box[1]})
        self.assertEqual(tab.js("getComputedStyle(document.getElementById('retry')).filter"),
                         "brightness(1.1)")

    def test_screenshots(self):
        if not SCREENSHOT_DIR:
            self.skipTest("set STARTPAGE_SCREENSHOTS=DIR to write screenshots")
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        for dark in (False, True):
            tab = self.open({"desktop": {"appUrl": closed_port_url()}}, dark=dark)
            tab.wait_offline()
            tab.screenshot(os.path.join(SCREENSHOT_DIR, "offline-%s.png" % ("dark" if dark else "light")))
            tab.close()


class SelfContainedTest(unittest.TestCase):
    html = PAGE.read_text(encoding="utf-8")

    def test_loads_nothing_from_outside(self):
        self.assertNotRegex(self.html, r"""\s(src|href)\s*=""")
        self.assertNotRegex(self.html, r"@import|url\(")

    def test_texts_never_go_in_as_markup(self):
        # An issuer's name in the hint is the certificate's own.
        self.assertNotRegex(self.html, r"innerHTML|outerHTML|insertAdjacentHTML|document\.write")

    def test_inline_logo_matches_icons_logo_svg(self):
        def shapes(text):
            text = text[text.index("<svg"):text.index("</svg>")]
            return re.findall(r"<(?:path|g)\b[^>]*>", text)

        self.assertEqual(shapes(self.html), shapes(LOGO.read_text(encoding="utf-8")))


class GermanTest(PageTest):
    lang = "de"

    def test_german_texts_from_the_browser_language(self):
        hang = self.server(HangingServer)
        tab = self.open({"desktop": {"appUrl": hang.url}})
        st = tab.state()
        self.assertEqual(st["lang"], "de")
        self.assertEqual(st["status"], DE["opening"])
        tab.advance(8000)
        tab.wait_offline()
        self.assert_offline(tab.state(), DE)
        tab.js("document.getElementById('retry').click()")
        st = tab.state()
        self.assertEqual((st["title"], st["status"]), ("Quillmere", DE["opening"]))

    def test_german_problem_texts(self):
        cases = [
            ([answer(503)], None, "unavailable", 503),
            ([answer(429)], None, "unavailable", 429),
            ([HOLD], notice("unavailable", 503, 5000), "unavailable", 503),
            ([HOLD], notice("unavailable", wait=5000), "unavailable", None),
            ([HOLD], notice("stopped", wait=5000), "stopped", None),
        ]
        for answers, told, state, status in cases:
            with self.subTest(answers=answers, told=told):
                _, tab = self.shell_tab(answers, started=False, notice=told)
                tab.wait_loaded()
                tab.wait_settled(state)
                st = tab.state()
                self.assert_shows(st, *words(state, status, DE), state)
                self.assertEqual((st["lang"], st["button"]), ("de", DE["retry"]))
                tab.close()


class LanguageChoiceTest(PageTest):
    def test_only_a_de_prefix_selects_german(self):
        cases = {"de-AT": ("de", DE), "de-CH": ("de", DE), "DE": ("de", DE),
                 "en-US": ("en", EN), "fr-FR": ("en", EN), "nl": ("en", EN)}
        for language, (lang, texts) in cases.items():
            with self.subTest(language=language):
                tab = self.open({"desktop": {"appUrl": closed_port_url()}, "language": language})
                tab.wait_offline()
                st = tab.state()
                self.assertEqual(st["lang"], lang)
                self.assert_offline(st, texts)
                tab.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
