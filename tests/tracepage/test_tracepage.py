#!/usr/bin/python3
"""Behaviour of src/trace_page.js (the notification trace's page side) in Debian's headless Chromium.

The browser is driven over the DevTools pipe with the start page suite's Browser. Before the
script, every document gets a recording stand-in for window.__QUILLMERE_IPC (JSON in, like the
shell's bridge) and keeps the real fetch/WebSocket/history functions in window.__orig, so the
wrappers can be compared with what they wrap. A loopback aiohttp server answers requests with
the status, body and delay a test asks for and echoes WebSocket frames back.
"""
import asyncio
import importlib.util
import json
import os
import pathlib
import shutil
import socket
import threading
import time
import unittest
import unittest.mock
import urllib.request
from urllib.parse import quote

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = (ROOT / "src" / "trace_page.js").read_text(encoding="utf-8")
CHROMIUM = shutil.which("chromium")


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


startpage = _load("startpage_suite", ROOT / "tests" / "startpage" / "test_startpage.py")
demo_server = _load("demo_dashboard", ROOT / "tools" / "demo_dashboard" / "server.py")
web = demo_server.web

# Fields every event carries besides its own.
COMMON = {"pt", "vis", "focus", "path", "lag"}

STANDIN = r"""
(function () {
  var cfg = %(config)s;
  window.__orig = { fetch: window.fetch, WebSocket: window.WebSocket, send: WebSocket.prototype.send,
                    pushState: History.prototype.pushState, replaceState: History.prototype.replaceState };
  window.__pageErrors = [];
  addEventListener('error', function (e) { __pageErrors.push('error: ' + e.message); });
  addEventListener('unhandledrejection', function (e) {
    __pageErrors.push('unhandled: ' + ((e.reason && e.reason.message) || e.reason));
  });
  if (cfg.probe) window.__quillmereProbe = true;
  window.__calls = [];
  if (cfg.ipc === 'none') return;
  var ipc = { invoke: function (command, args) {
    window.__calls.push(JSON.parse(JSON.stringify({ command: command, args: args })));
    if (cfg.ipc === 'reject') return Promise.reject(new Error('shell said no'));
    if (cfg.ipc === 'throw') throw new Error('bridge broken');
    return Promise.resolve(null);
  } };
  Object.defineProperty(window, '__QUILLMERE_IPC', { value: Object.freeze(ipc) });
})();
"""

# Test helpers in the page, available to every Tab.run() body.
HELPERS = r"""
const WS = location.origin.replace(/^http/, 'ws');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const opened = (s) => new Promise((resolve) => {
  if (s.readyState === 1) return resolve(s);
  s.addEventListener('open', () => resolve(s));
  s.addEventListener('error', () => resolve(s));
});
const until = async (fn, what) => {
  for (let i = 0; i < 200; i++) { const v = fn(); if (v) return v; await sleep(25); }
  throw new Error('timed out waiting for ' + what);
};
"""


# --- loopback server ---------------------------------------------------------------------------

async def _answer(request):
    """Any method, any path: ?status=, ?body= (raw text), ?type=, ?delay= (ms). WebSocket upgrades
    get an echo socket; a text frame "close:<code>" makes the server close with that code."""
    if request.headers.get("Upgrade", "").lower() == "websocket":
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        async for msg in ws:
            if msg.type == web.WSMsgType.TEXT and msg.data.startswith("close:"):
                await ws.close(code=int(msg.data[6:]))
            elif msg.type == web.WSMsgType.TEXT:
                await ws.send_str(msg.data)
            elif msg.type == web.WSMsgType.BINARY:
                await ws.send_bytes(msg.data)
        return ws
    q = request.query
    await request.read()
    if "delay" in q:
        await asyncio.sleep(int(q["delay"]) / 1000)
    return web.Response(status=int(q.get("status", "200")), text=q.get("body", '{"ok": true}'),
                        content_type=q.get("type", "application/json"), headers={"Cache-Control": "no-store"})


async def _page(request):
    # Relative requests and sockets from a page land below /page/ too.
    if request.query or request.headers.get("Upgrade"):
        return await _answer(request)
    return web.Response(text="<!doctype html><meta charset='utf-8'><title>trace</title><p>page",
                        content_type="text/html", headers={"Cache-Control": "no-store"})


def trace_app():
    app = web.Application()
    app.router.add_get("/page/{tail:.*}", _page)
    app.router.add_route("*", "/{tail:.*}", _answer)
    return app


class Served:
    """An aiohttp app on a free loopback port, in a thread of its own."""

    def __init__(self, app):
        ready = threading.Event()
        failure = []
        self.loop = asyncio.new_event_loop()

        async def start():
            runner = web.AppRunner(app)
            await runner.setup()
            await web.TCPSite(runner, "127.0.0.1", 0, shutdown_timeout=1).start()
            return runner

        def serve():
            asyncio.set_event_loop(self.loop)
            try:
                self.runner = self.loop.run_until_complete(start())
            except BaseException as exc:  # reported to the starting thread
                failure.append(exc)
                ready.set()
                return
            ready.set()
            self.loop.run_forever()
            self.loop.run_until_complete(self.runner.cleanup())
            # Requests still waiting (an aborted slow answer) end with the loop.
            pending = asyncio.all_tasks(self.loop)
            for task in pending:
                task.cancel()
            self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
            self.loop.close()

        self.thread = threading.Thread(target=serve, daemon=True)
        self.thread.start()
        if not ready.wait(15) or failure:
            raise RuntimeError(f"server did not start: {failure}")
        self.origin = "http://127.0.0.1:%d" % self.runner.addresses[0][1]

    def post(self, path, body):
        req = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(), method="POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as r:
            return json.loads(r.read())

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(15)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- browser tab -------------------------------------------------------------------------------

class Tab(startpage.Tab):
    """A tab whose documents get the stand-in and then the trace script (`installs` times);
    send() and wait_for() are the start page suite's."""

    def __init__(self, browser, url, config=None, installs=1):
        self.b = browser
        self.target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        self.send("Page.enable")
        self.send("Page.addScriptToEvaluateOnNewDocument",
                  {"source": STANDIN % {"config": json.dumps(config or {})}})
        for _ in range(installs):
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": SCRIPT})
        self.navigate(url)

    def navigate(self, url):
        self.send("Page.navigate", {"url": url})
        self.wait_for(f"location.href === {json.dumps(url)} && document.readyState === 'complete'")

    def js(self, expression):
        res = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                             "awaitPromise": True})
        if "exceptionDetails" in res:
            details = res["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description") or details)
        return res["result"].get("value")

    def run(self, body):
        """Runs body as an async function with the page helpers in scope; returns its value."""
        return self.js(f"(async () => {{ {HELPERS}\n{body}\n}})()")

    def calls(self):
        return self.js("window.__calls")

    def events(self, *names):
        """(event, data) of every trace call so far, optionally only the named events."""
        out = []
        for call in self.calls():
            assert call["command"] == "trace", call
            assert set(call["args"]) == {"event", "data"}, call
            if not names or call["args"]["event"] in names:
                out.append((call["args"]["event"], call["args"]["data"]))
        return out

    def own(self, *names):
        """Like events(), with the common fields taken out of the data."""
        return [(ev, {k: v for k, v in data.items() if k not in COMMON}) for ev, data in self.events(*names)]

    def wait_events(self, count, *names, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            found = self.events(*names)
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"expected {count} {names or ''} events, have {found}")
            time.sleep(0.03)

    def close(self):
        if self.target:
            self.b.send("Target.closeTarget", {"targetId": self.target})
            self.target = None


_browser = None


def setUpModule():
    global _browser
    if CHROMIUM is None:
        if os.environ.get("CI"):
            raise RuntimeError("chromium is not installed (apt-get install chromium)")
        raise unittest.SkipTest("chromium is not installed (apt-get install chromium)")
    _browser = startpage.Browser()


def tearDownModule():
    if _browser is not None:
        _browser.close()


class TraceTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = Served(trace_app())

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def open(self, path="/page/start", config=None, installs=1):
        tab = Tab(_browser, self.server.origin + path, config, installs)
        self.addCleanup(tab.close)
        return tab


# --- the tests ---------------------------------------------------------------------------------

# Each case runs once against the real functions (window.__orig) and once against what the page
# sees; k holds either set. The outcomes must be identical.
SAME_OUTCOME = [
    ("socket to a bad address", "threw", "() => new k.WebSocket('ftp://127.0.0.1/v1/ws')"),
    ("socket without new", "threw", "() => k.WebSocket(WS + '/v1/ws')"),
    ("socket with duplicate protocols", "threw", "() => new k.WebSocket(WS + '/v1/ws', ['a', 'a'])"),
    ("socket with a fragment", "threw", "() => new k.WebSocket(WS + '/v1/ws#x')"),
    ("send before the socket is open", "threw",
     "() => { const s = new k.WebSocket(WS + '/v1/ws'); try { return k.send.call(s, "
     "'{\"type\":\"app.state\",\"state\":\"background\"}'); } finally { s.close(); } }"),
    ("send on something else", "threw", "() => k.send.call({}, 'x')"),
    ("fetch as a constructor", "threw", "() => new k.fetch('/v1/me')"),
    ("fetch on something else", "rejected", "() => k.fetch.call({}, '/v1/me')"),
    ("fetch of a GET with a body", "rejected", "() => k.fetch.call(window, '/v1/me', {method: 'GET', body: 'x'})"),
    ("fetch with a forbidden method", "rejected", "() => k.fetch.call(window, '/v1/me', {method: 'CONNECT'})"),
    ("fetch of a bad URL", "rejected", "() => k.fetch.call(window, 'http://[bad/v1/me')"),
    ("fetch that is answered", "resolved", "() => k.fetch.call(window, '/v1/me?status=203&body=%7B%7D')"),
    ("pushState to another origin", "threw", "() => k.pushState.call(history, null, '', 'http://other.example/x')"),
    ("pushState of a state that cannot be cloned", "threw", "() => k.pushState.call(history, () => 1, '', '/page/x')"),
    ("pushState on something else", "threw", "() => k.pushState.call({}, null, '', '/page/x')"),
    ("pushState that works", "returned", "() => k.pushState.call(history, {a: 1}, '', '/page/moved')"),
    ("replaceState to another origin", "threw", "() => k.replaceState.call(history, null, '', 'http://other.example/')"),
    ("replaceState that works", "returned", "() => k.replaceState.call(history, null, '', '/page/start')"),
]


class WrapperTest(TraceTest):
    def test_wrapped_functions_return_and_throw_what_the_real_ones_do(self):
        tab = self.open()
        for name, kind, case in SAME_OUTCOME:
            with self.subTest(name):
                outcomes = tab.run(f"""
                    const describe = async (v) => v === undefined ? 'undefined'
                      : v instanceof Response ? {{response: v.status, body: await v.text()}}
                      : v instanceof __orig.WebSocket ? 'a socket' : String(v);
                    const failure = (e) => ({{name: e && e.name, message: e && e.message,
                                              type: e && e.constructor && e.constructor.name}});
                    const outcome = async (fn) => {{
                      let v;
                      try {{ v = fn(); }} catch (e) {{ return {{threw: failure(e)}}; }}
                      if (v instanceof Promise) {{
                        try {{ return {{resolved: await describe(await v)}}; }}
                        catch (e) {{ return {{rejected: failure(e)}}; }}
                      }}
                      return {{returned: await describe(v)}};
                    }};
                    const real = {{WebSocket: __orig.WebSocket, fetch: __orig.fetch, send: __orig.send,
                                  pushState: __orig.pushState, replaceState: __orig.replaceState}};
                    const seen = {{WebSocket: window.WebSocket, fetch: window.fetch,
                                  send: WebSocket.prototype.send, pushState: History.prototype.pushState,
                                  replaceState: History.prototype.replaceState}};
                    const wrapped = [seen.WebSocket !== real.WebSocket, seen.fetch !== real.fetch,
                                     seen.send !== real.send, seen.pushState !== real.pushState,
                                     seen.replaceState !== real.replaceState];
                    const run = (k) => outcome({case});
                    return {{wrapped, real: await run(real), seen: await run(seen)}};""")
                self.assertEqual(outcomes["wrapped"], [True] * 5)
                self.assertEqual(list(outcomes["real"]), [kind], outcomes)
                self.assertEqual(outcomes["seen"], outcomes["real"])

    def test_wrapped_constructor_and_methods_keep_their_shape(self):
        tab = self.open()
        shape = tab.run("""
            const s = new WebSocket(WS + '/v1/ws');
            class Sub extends WebSocket { hello() { return 'sub'; } }
            const sub = new Sub(WS + '/v1/ws');
            const out = {
              proto: WebSocket.prototype === __orig.WebSocket.prototype,
              instance: s instanceof __orig.WebSocket && s instanceof WebSocket,
              ctor: s.constructor === WebSocket,
              statics: [WebSocket.CONNECTING, WebSocket.OPEN, WebSocket.CLOSING, WebSocket.CLOSED],
              names: [WebSocket.name, fetch.name, WebSocket.prototype.send.name, history.pushState.name,
                      history.replaceState.name],
              lengths: [WebSocket.length === __orig.WebSocket.length, fetch.length === __orig.fetch.length,
                        history.pushState.length === __orig.pushState.length],
              sub: [sub instanceof Sub, sub.hello(), Object.getPrototypeOf(Sub.prototype) === __orig.WebSocket.prototype],
              url: s.url,
              fetchHasPrototype: 'prototype' in fetch,
            };
            await Promise.all([opened(s), opened(sub)]);
            s.close(); sub.close();
            return out;""")
        self.assertEqual(shape, {
            "proto": True, "instance": True, "ctor": True, "statics": [0, 1, 2, 3],
            "names": ["WebSocket", "fetch", "send", "pushState", "replaceState"], "lengths": [True] * 3,
            "sub": [True, "sub", True], "url": self.server.origin.replace("http", "ws") + "/v1/ws",
            "fetchHasPrototype": False})
        # The subclass's socket is a chat socket like any other.
        self.assertEqual([d["ws"] for _, d in tab.events("ws.new")], [1, 2])

    def test_page_callbacks_that_throw_still_throw(self):
        tab = self.open()
        port = closed_port()
        tab.run(f"""
            const s = new WebSocket(WS + '/v1/ws');
            s.onmessage = () => {{ throw new Error('page boom: socket'); }};
            await opened(s);
            s.send('{{"type":"hello","userId":"u1"}}');
            fetch('/v1/me').then(() => {{ throw new Error('page boom: fetch'); }});
            fetch('http://127.0.0.1:{port}/v1/team-chat');  // nobody catches this one
            addEventListener('popstate', () => {{ throw new Error('page boom: popstate'); }});
            history.pushState(null, '', '/page/two');
            history.back();
            await until(() => __pageErrors.length >= 4, 'page errors');""")
        self.assertCountEqual(tab.js("__pageErrors"), [
            "error: Uncaught Error: page boom: socket", "unhandled: page boom: fetch",
            "unhandled: Failed to fetch", "error: Uncaught Error: page boom: popstate"])
        tab.wait_events(1, "ws.hello")
        self.assertCountEqual([d for _, d in tab.own("fetch")],
                              [{"what": "me", "status": 200, "ms": unittest.mock.ANY},
                               {"what": "team-chat", "status": 0, "ms": unittest.mock.ANY}])
        self.assertEqual(tab.own("route"), [("route", {"from": "/page/start"}), ("route", {})])

    def test_the_page_works_whatever_the_shell_entry_point_does(self):
        for ipc, reported in [("none", False), ("reject", True), ("throw", True)]:
            with self.subTest(ipc=ipc):
                tab = self.open(config={"ipc": ipc})
                result = tab.run("""
                    const s = await opened(new WebSocket(WS + '/v1/ws'));
                    const echoed = new Promise((r) => s.addEventListener('message', (e) => r(e.data)));
                    s.send('{"type":"hello","userId":"u1"}');
                    const me = await (await fetch('/v1/me?body=%7B%22id%22%3A%22u1%22%7D')).json();
                    history.pushState(null, '', '/page/elsewhere');
                    dispatchEvent(new CustomEvent('quillmere:push', {detail: {state: 'unavailable'}}));
                    const frame = await echoed;
                    s.close();
                    await sleep(200);
                    return {me, frame, path: location.pathname, errors: __pageErrors};""")
                self.assertEqual(result, {"me": {"id": "u1"}, "frame": '{"type":"hello","userId":"u1"}',
                                          "path": "/page/elsewhere", "errors": []})
                names = [ev for ev, _ in tab.events()]
                if reported:
                    for name in ("page", "ws.new", "ws.open", "ws.hello", "fetch", "route", "push"):
                        self.assertIn(name, names)
                else:
                    self.assertEqual(names, [])
                tab.close()


class SocketTest(TraceTest):
    def test_chat_sockets_are_numbered_per_document_in_creation_order(self):
        tab = self.open()
        codes = tab.run("""
            const paths = ['/v1/ws?token=secret-1', '/v1/wsx', '/v1/ws/sub', '/other', '/api/v1/ws', 'v1/ws',
                           '/v1/ws'];
            const sockets = paths.map((p) => new WebSocket(p.startsWith('/') ? WS + p : p));
            await Promise.all(sockets.map(opened));
            const closed = (s) => new Promise((r) => s.addEventListener('close', (e) => r(e.code)));
            const first = closed(sockets[0]), last = closed(sockets[6]);
            sockets[0].send('close:4002');   // the server closes this one
            sockets[6].close(4001);          // the page closes this one
            const codes = [await first, await last];
            sockets.forEach((s) => s.close());
            await sleep(200);
            return codes;""")
        # '/page/v1/ws' (relative) counts: the socket's own, resolved address is what matters.
        self.assertEqual(tab.own("ws.new"), [("ws.new", {"ws": n}) for n in (1, 2, 3, 4)])
        self.assertCountEqual(tab.own("ws.open"), [("ws.open", {"ws": n}) for n in (1, 2, 3, 4)])
        closes = {d["ws"]: d["code"] for _, d in tab.own("ws.close")}
        self.assertEqual(closes[1], codes[0])
        self.assertEqual(closes[4], codes[1])
        self.assertEqual(codes[0], 4002)
        self.assertEqual(set(closes), {1, 2, 3, 4})
        # A new document counts from 1 again.
        tab.navigate(self.server.origin + "/page/again")
        tab.run("await opened(new WebSocket(WS + '/v1/ws'));")
        self.assertEqual(tab.own("ws.new"), [("ws.new", {"ws": 1})])

    FRAMES = [
        ('{"type":"hello","userId":"u9","token":"t"}', ("ws.hello", {"userId": "u9"})),
        ('{"type":"hello"}', ("ws.hello", {})),
        ('{"type":"inbox","entries":[{},{},{}]}', ("ws.inbox", {"entries": 3})),
        ('{"type":"inbox","entries":[]}', ("ws.inbox", {"entries": 0})),
        ('{"type":"inbox"}', ("ws.inbox", {"entries": 0})),
        ('{"type":"event","event":{"type":"message.new","message":{"id":"m7","conversationId":"c3",'
         '"senderId":"cust3","kind":"customer","body":"Where is it? [nt:x-1]"}}}',
         ("ws.message", {"msgId": "m7", "convId": "c3", "senderId": "cust3", "kind": "customer",
                         "mark": "[nt:x-1]"})),
        ('{"type":"event","event":{"type":"message.new","message":{"id":"m8","kind":"agent"}}}',
         ("ws.message", {"msgId": "m8", "kind": "agent", "mark": None})),
        ('{"type":"event","event":{"type":"message.new"}}', ("ws.message", {"mark": None})),
        ('{"type":"event","event":{"type":"message.read","message":{"id":"m9"}}}', None),
        ('{"type":"event"}', None),
        ('{"type":"typing"}', None),
        ('not json at all', None),
        ('null', None),
        ('42', None),
        ('"hello"', None),
        ('[{"type":"hello"}]', None),
    ]

    def test_received_frames(self):
        tab = self.open()
        frames = [f for f, _ in self.FRAMES]
        tab.run(f"""
            const s = await opened(new WebSocket(WS + '/v1/ws'));
            for (const f of {json.dumps(frames)}) s.send(f);
            s.send(new TextEncoder().encode('{{"type":"hello","userId":"binary"}}'));
            s.send('{{"type":"hello","userId":"end"}}');
            await until(() => __calls.some((c) => c.args.data.userId === 'end'), 'the last frame');""")
        expected = [(ev, dict(data, ws=1)) for _, (ev, data) in
                    [(f, e) for f, e in self.FRAMES if e is not None]]
        expected.append(("ws.hello", {"ws": 1, "userId": "end"}))
        self.assertEqual(tab.own("ws.hello", "ws.inbox", "ws.message"), expected)

    MARKS = [
        ("hi [nt:abc-1]", "[nt:abc-1]"),
        ("[nt:first] and [nt:second]", "[nt:first]"),
        ("[nt:" + "a" * 40 + "]", "[nt:" + "a" * 40 + "]"),
        ("[nt:" + "b" * 41 + "]", None),
        ("[nt:" + "b" * 41 + "] then [nt:Ok-2]", "[nt:Ok-2]"),
        ("[nt:]", None),
        ("[nt:with space]", None),
        ("[nt:under_score]", None),
        ("[NT:upper]", None),
        ("nt:abc-1", None),
        ("two lines\nsecond [nt:Z-9] end", "[nt:Z-9]"),
        ("xx[nt:[nt:in]]", "[nt:in]"),
        (42, None),
        (None, None),
    ]

    def test_message_marker_is_the_first_match_in_the_body(self):
        tab = self.open()
        frames = [json.dumps({"type": "event", "event": {"type": "message.new", "message": {"id": f"m{i}", "body": body}}})
                  for i, (body, _) in enumerate(self.MARKS)]
        tab.run(f"""
            const s = await opened(new WebSocket(WS + '/v1/ws'));
            for (const f of {json.dumps(frames)}) s.send(f);
            await until(() => __calls.filter((c) => c.args.event === 'ws.message').length >= {len(frames)},
                        'every message');""")
        got = [(d["msgId"], d["mark"]) for _, d in tab.own("ws.message")]
        self.assertEqual(got, [(f"m{i}", mark) for i, (_, mark) in enumerate(self.MARKS)])

    def test_app_state_frames_the_page_sends(self):
        tab = self.open()
        results = tab.run("""
            const early = new WebSocket(WS + '/v1/ws');
            try { early.send('{"type":"app.state","state":"never sent"}'); } catch (e) { /* not open yet */ }
            early.close();
            const chat = await opened(new WebSocket(WS + '/v1/ws'));
            const other = await opened(new WebSocket(WS + '/notifications'));
            const results = [
              chat.send('{"type":"app.state","state":"background"}'),
              chat.send('{"type":"app.state"}'),
              chat.send('{"type":"hello"}'),
              chat.send('app.state'),
              chat.send(new TextEncoder().encode('{"type":"app.state","state":"binary"}')),
              other.send('{"type":"app.state","state":"unwatched"}'),
              chat.send('{"type":"app.state","state":"foreground"}'),
            ];
            await sleep(300);
            return results;""")
        self.assertEqual(results, [None] * 7)
        self.assertEqual(tab.own("ws.appState"), [("ws.appState", {"ws": 2, "state": "background"}),
                                                  ("ws.appState", {"ws": 2}),
                                                  ("ws.appState", {"ws": 2, "state": "foreground"})])


def _url(path, status):
    sep = "&" if "?" in path else "?"
    return f"{path}{sep}status={status}"


# (call, path, classification): `u` in the call is the path with a status added.
REQUESTS = [
    ("fetch(u)", "/v1/team-chat", "team-chat"),
    ("fetch(u)", "/api/v1/team-chat", "team-chat"),
    ("fetch(u, {method: 'POST'})", "/v1/team-chat", None),
    ("fetch(u)", "/v1/team-chatter", None),
    ("fetch(u)", "/v1/me", "me"),
    ("fetch(u, {method: 'get'})", "/v1/me", "me"),
    ("fetch(u)", "/v1/me?next=/v1/devices", "me"),
    ("fetch(u)", "v1/me", "me"),  # relative: /page/a/v1/me
    ("fetch(new URL(u, location.href))", "/v1/me", "me"),
    ("fetch(new Request(u))", "/v1/me", "me"),
    ("fetch(u)", "/v1/me/", None),
    ("fetch(u)", "/v1/meta", None),
    ("fetch(u)", "/search?in=/v1/me", None),
    ("fetch(u, {method: 'POST'})", "/v1/me", None),
    ("fetch(u, {method: 'HEAD'})", "/v1/me", None),
    ("fetch(u, {method: 'POST', body: '{}'})", "/v1/devices", "device"),
    ("fetch(u, {method: 'post'})", "/api/v1/devices", "device"),
    ("fetch(new Request(u, {method: 'POST'}))", "/v1/devices", "device"),
    ("fetch(new Request(u), {method: 'POST'})", "/v1/devices", "device"),
    ("fetch(new Request(u, {method: 'POST'}), {method: 'PUT'})", "/v1/devices", None),
    ("fetch(u)", "/v1/devices", None),
    ("fetch(u, {method: 'POST'})", "/v1/devices/d1", None),
    ("fetch(u, {method: 'DELETE'})", "/v1/devices/d1", "device-removed"),
    ("fetch(new Request(u, {method: 'delete'}))", "/v1/devices/d-2", "device-removed"),
    ("fetch(u, {method: 'DELETE'})", "/v1/devices", None),
    ("fetch(u, {method: 'DELETE'})", "/v1/devices/", None),
    ("fetch(u, {method: 'DELETE'})", "/v1/devices/d1/keys", None),
    ("fetch(u, {method: 'POST'})", "/auth/sign-in/email", "sign-in"),
    ("fetch(u)", "/auth/sign-in/social/callback", "sign-in"),
    ("fetch(u, {method: 'PUT'})", "/api/auth/sign-in/magic-link", "sign-in"),
    ("fetch(u, {method: 'POST'})", "/auth/sign-in", None),
    ("fetch(u, {method: 'POST'})", "/auth/phone-number/verify", "sign-in"),
    ("fetch(u, {method: 'POST'})", "/auth/phone-number/verify/again", None),
    ("fetch(u, {method: 'POST'})", "/auth/phone-number/send-otp", None),
    ("fetch(u, {method: 'POST'})", "/auth/sign-out", "sign-out"),
    ("fetch(u)", "/auth/sign-out", "sign-out"),
    ("fetch(u, {method: 'POST'})", "/auth/sign-out-everywhere", None),
    # The rules are tried in order: the first one that fits names the request.
    ("fetch(u)", "/auth/sign-in/v1/me", "me"),
    ("fetch(u, {method: 'POST'})", "/auth/sign-in/v1/devices", "device"),
    ("fetch(u, {method: 'DELETE'})", "/auth/sign-in/x", "sign-in"),
    ("fetch(u)", "/v1/conversations", None),
]


class RequestTest(TraceTest):
    def test_requests_are_classified_by_method_and_path(self):
        tab = self.open("/page/a/b")
        # A status of its own per row, so each event can be told apart.
        rows = [(call, _url(path, 230 + i), what) for i, (call, path, what) in enumerate(REQUESTS)]
        body = "".join(f"{{ const u = {json.dumps(u)}; await ({call}).then((r) => r.text()); }}\n"
                       for call, u, _ in rows)
        tab.run(body + "await fetch('/v1/me?status=299');")
        expected = [{"what": what, "status": 230 + i} for i, (_, _, what) in enumerate(REQUESTS) if what]
        expected.append({"what": "me", "status": 299})
        events = tab.wait_events(len(expected), "fetch")
        got = [{"what": d["what"], "status": d["status"]} for _, d in events]
        self.assertEqual(got, expected)
        for _, d in events:
            self.assertEqual(set(d), COMMON | {"what", "status", "ms"})
            self.assertIsInstance(d["ms"], int)

    def test_duration_and_requests_that_fail_without_an_answer(self):
        tab = self.open()
        port = closed_port()
        failures = tab.run(f"""
            await fetch('/v1/me?delay=400');
            const names = [];
            await fetch('http://127.0.0.1:{port}/v1/team-chat').catch((e) => names.push(e.name));
            const abort = new AbortController();
            setTimeout(() => abort.abort(), 300);
            await fetch('/v1/devices?delay=5000', {{method: 'POST', signal: abort.signal}})
              .catch((e) => names.push(e.name));
            return names;""")
        self.assertEqual(failures, ["TypeError", "AbortError"])
        (_, slow), (_, refused), (_, aborted) = tab.own("fetch")
        self.assertEqual((slow["what"], slow["status"]), ("me", 200))
        self.assertGreaterEqual(slow["ms"], 400)
        self.assertLess(slow["ms"], 4000)
        self.assertEqual((refused["what"], refused["status"]), ("team-chat", 0))
        self.assertEqual((aborted["what"], aborted["status"]), ("device", 0))
        self.assertGreaterEqual(aborted["ms"], 300)
        self.assertLess(aborted["ms"], 5000)
        self.assertEqual(set(aborted), {"what", "status", "ms"})

    DEVICE_ANSWERS = [
        # (status, body, content type, fields added to the event)
        (422, {"error": {"code": "token_invalid", "message": "The push token is not valid."}}, "application/json",
         {"code": "token_invalid", "why": "The push token is not valid."}),
        (400, {"error": {"code": "rate_limited"}}, "application/json", {"code": "rate_limited", "why": ""}),
        (401, {"error": {"code": "x", "message": None}}, "application/json", {"code": "x", "why": ""}),
        (500, {"error": {"code": 7, "message": 404}}, "application/json", {"code": 7, "why": "404"}),
        # 200 UTF-16 code units: 150 + 25 surrogate pairs, not 200 characters.
        (409, {"error": {"code": "long", "message": "\u00e9" * 150 + "\U0001F600" * 60}}, "application/json",
         {"code": "long", "why": "\u00e9" * 150 + "\U0001F600" * 25}),
        (403, {"detail": "no error object"}, "application/json", {"why": ""}),
        (404, {"error": "just text"}, "application/json", {"why": ""}),
        (405, None, "application/json", {"why": ""}),
        (502, "Bad gateway", "text/plain", {}),
        (503, "", "text/plain", {}),
        (410, "{\"error\": ", "application/json", {}),
        (201, {"error": {"code": "ignored", "message": "under 400"}}, "application/json", {}),
        (399, {"error": {"code": "ignored", "message": "under 400"}}, "application/json", {}),
    ]

    def test_device_errors_carry_the_error_code_and_text(self):
        tab = self.open()
        cases = []
        for status, body, ctype, _ in self.DEVICE_ANSWERS:
            text = body if isinstance(body, str) else json.dumps(body)
            cases.append(f"/v1/devices?status={status}&type={quote(ctype)}&body={quote(text)}")
        read = tab.run(f"""
            const read = [];
            for (const u of {json.dumps(cases)}) {{
              const r = await fetch(u, {{method: 'POST', body: '{{"token":"t"}}'}});
              read.push(await r.text());
            }}
            return read;""")
        # The page still reads every body in full.
        self.assertEqual(read, [b if isinstance(b, str) else json.dumps(b) for _, b, _, _ in self.DEVICE_ANSWERS])
        events = {d["status"]: d for _, d in tab.wait_events(len(cases), "fetch")}
        for status, _, _, extra in self.DEVICE_ANSWERS:
            with self.subTest(status=status):
                data = {k: v for k, v in events[status].items() if k not in COMMON and k != "ms"}
                self.assertEqual(data, dict(extra, what="device", status=status))

    def test_other_requests_with_error_bodies_are_reported_plainly(self):
        tab = self.open()
        body = quote(json.dumps({"error": {"code": "nope", "message": "Nope."}}))
        tab.run(f"""
            await fetch('/v1/devices/d1?status=404&body={body}', {{method: 'DELETE'}});
            await fetch('/v1/me?status=500&body={body}');
            await fetch('/auth/sign-out?status=401&body={body}', {{method: 'POST'}});""")
        self.assertEqual([(d["what"], d["status"], set(d)) for _, d in tab.own("fetch")],
                         [(w, s, {"what", "status", "ms"}) for w, s in
                          [("device-removed", 404), ("me", 500), ("sign-out", 401)]])


class PageEventTest(TraceTest):
    def test_page_event_once_per_document_with_the_common_fields(self):
        tab = self.open("/page/first")
        page = tab.wait_events(1, "page")
        self.assertEqual(len(page), 1)
        self.assertEqual(page[0][1]["origin"], self.server.origin)
        self.assertEqual(page[0][1]["path"], "/page/first")
        snapshot = tab.run("""
            const before = Date.now();
            history.pushState(null, '', '/page/second');
            return {before, after: Date.now(), vis: document.visibilityState, focus: document.hasFocus()};""")
        (_, route), = tab.events("route")
        self.assertEqual(set(route), COMMON | {"from"})
        self.assertTrue(snapshot["before"] <= route["pt"] <= snapshot["after"])
        self.assertEqual((route["vis"], route["focus"], route["path"], route["from"]),
                         (snapshot["vis"], snapshot["focus"], "/page/second", "/page/first"))
        self.assertIsInstance(route["lag"], int)
        tab.navigate(self.server.origin + "/page/third")
        self.assertEqual([(ev, d["origin"], d["path"]) for ev, d in tab.wait_events(1, "page")],
                         [("page", self.server.origin, "/page/third")])
        self.assertEqual(len(tab.events("page")), 1)

    def test_routes(self):
        tab = self.open("/page/start")
        tab.run("""
            history.pushState(null, '', '/page/two');
            history.pushState({q: 1}, '', '/page/two?q=1#h');   // same path: no route
            history.replaceState(null, '', 'three');            // relative: /page/three
            history.replaceState({}, '');                        // no address: no route
            history.back();
            await until(() => location.pathname === '/page/two', 'back');
            history.forward();
            await until(() => location.pathname === '/page/three', 'forward');""")
        self.assertEqual([(d.get("from"), d["path"]) for _, d in tab.events("route")],
                         [("/page/start", "/page/two"), ("/page/two", "/page/three"),
                          (None, "/page/two"), (None, "/page/three")])
        self.assertEqual([set(d) for _, d in tab.events("route")],
                         [COMMON | {"from"}] * 2 + [COMMON] * 2)

    PUSH = [
        ("{state: 'unavailable'}", {"state": "unavailable", "token": False}),
        ("{state: 'granted', environment: 'production', token: 'PUSH-SECRET-1'}",
         {"state": "granted", "env": "production", "token": True}),
        ("{state: 'granted', environment: 'sandbox', token: ''}", {"state": "granted", "env": "sandbox", "token": False}),
        ("{state: 'denied', token: null}", {"state": "denied", "token": False}),
        ("undefined", {"token": False}),
    ]

    def test_push_announcements(self):
        tab = self.open()
        details = ", ".join(d for d, _ in self.PUSH)
        tab.run(f"""
            for (const detail of [{details}]) dispatchEvent(new CustomEvent('quillmere:push', {{detail}}));
            // Only the window's event counts; one on the document that does not bubble is not it.
            document.dispatchEvent(new CustomEvent('quillmere:push', {{detail: {{state: 'document'}}}}));
            document.dispatchEvent(new CustomEvent('quillmere:push', {{detail: {{state: 'bubbled'}}, bubbles: true}}));""")
        expected = [("push", e) for _, e in self.PUSH] + [("push", {"state": "bubbled", "token": False})]
        self.assertEqual(tab.own("push"), expected)
        self.assertNotIn("PUSH-SECRET-1", json.dumps(tab.calls()))

    def test_visibility_and_window_focus(self):
        tab = self.open()
        window = self.window_of(tab)
        tab.wait_for("document.hasFocus()")
        before = len(tab.calls())
        # Focus moving between elements is not the window's.
        tab.run("const i = document.createElement('input'); document.body.append(i); i.focus(); i.blur();")
        for state, expect in [("minimized", "hidden"), ("normal", "visible")]:
            _browser.send("Browser.setWindowBounds", {"windowId": window, "bounds": {"windowState": state}})
            tab.wait_for(f"document.visibilityState === '{expect}'")
        tab.wait_for("__calls.filter((c) => c.args.event === 'focus').length > 0")
        seen = [(ev, d) for ev, d in tab.events()[before:]]
        self.assertEqual([ev for ev, _ in seen if ev == "vis"], ["vis", "vis"])
        self.assertEqual([d["vis"] for ev, d in seen if ev == "vis"], ["hidden", "visible"])
        names = [ev for ev, _ in seen]
        self.assertLess(names.index("blur"), names.index("focus"))
        self.assertEqual(names.count("blur"), 1)
        self.assertEqual(names.count("focus"), 1)
        self.assertEqual(set(names), {"vis", "blur", "focus"})
        for ev, d in seen:
            self.assertEqual(set(d), COMMON, ev)
        self.assertEqual([d["focus"] for ev, d in seen if ev in ("blur", "focus")], [False, True])

    @staticmethod
    def window_of(tab):
        return _browser.send("Browser.getWindowForTarget", {"targetId": tab.target})["windowId"]

    def test_idle_page_sends_nothing_and_lag_builds_up_until_sent(self):
        tab = self.open()
        tab.wait_events(1, "page")
        time.sleep(0.5)  # let the opening focus event (if any) come in
        settled = tab.calls()
        time.sleep(2.6)  # two ticks and more
        self.assertEqual(tab.calls(), settled)
        # Ticks on time: next to no lag.
        tab.run("history.pushState(null, '', '/page/idle');")
        for _ in range(2):
            tab.run("""
                const end = Date.now() + 2500;
                while (Date.now() < end) {}  // the page hangs; the timer fires late""")
            time.sleep(1.3)
        tab.run("history.pushState(null, '', '/page/one'); history.pushState(null, '', '/page/two');")
        idle, stalled, at_once = [d["lag"] for _, d in tab.events("route")]
        self.assertLess(idle, 500)
        # Each late tick is 1.5-2.5 s behind, depending on where in the second the hang began;
        # the worst of the two counts, not their sum.
        self.assertGreaterEqual(stalled, 1400)
        self.assertLess(stalled, 3000)
        self.assertEqual(at_once, 0)


class GuardTest(TraceTest):
    def test_frames_below_the_top_are_left_alone(self):
        tab = self.open()
        framed = tab.run("""
            const f = document.createElement('iframe');
            f.src = '/page/framed';
            await new Promise((r) => { f.onload = r; document.body.append(f); });
            const w = f.contentWindow;
            const s = new w.WebSocket(WS + '/v1/ws');
            await opened(s);
            s.send('{"type":"hello","userId":"u1"}');
            await w.fetch('/v1/me');
            w.history.pushState(null, '', '/page/framed-two');
            w.dispatchEvent(new w.CustomEvent('quillmere:push', {detail: {state: 'unavailable'}}));
            await sleep(300);
            s.close();
            return {calls: w.__calls, probe: w.__quillmereProbe === undefined,
                    real: [w.fetch === w.__orig.fetch, w.WebSocket === w.__orig.WebSocket,
                           w.History.prototype.pushState === w.__orig.pushState]};""")
        self.assertEqual(framed, {"calls": [], "probe": True, "real": [True, True, True]})
        self.assertEqual([ev for ev, _ in tab.events() if ev not in ("focus", "blur")], ["page"])

    def test_a_second_copy_or_a_flagged_window_changes_nothing(self):
        scenario = """
            const s = await opened(new WebSocket(WS + '/v1/ws'));
            s.send('{"type":"hello","userId":"u1"}');
            await fetch('/v1/me');
            history.pushState(null, '', '/page/next');
            dispatchEvent(new CustomEvent('quillmere:push', {detail: {state: 'unavailable'}}));
            await until(() => __calls.length === 0 || __calls.some((c) => c.args.event === 'ws.hello'), 'hello');
            await sleep(300);
            s.close();
            return {probe: window.__quillmereProbe, real: fetch === __orig.fetch};"""
        twice = self.open(installs=2)
        self.assertEqual(twice.run(scenario), {"probe": True, "real": False})
        counts = {}
        for ev, _ in twice.events():
            counts[ev] = counts.get(ev, 0) + 1
        for name in ("page", "ws.new", "ws.open", "ws.hello", "fetch", "route", "push"):
            self.assertEqual(counts.get(name), 1, name)

        flagged = self.open(config={"probe": True})
        self.assertEqual(flagged.run(scenario), {"probe": True, "real": True})
        self.assertEqual(flagged.calls(), [])

    def test_no_token_or_message_text_is_ever_sent(self):
        tab = self.open()
        message = {"type": "event", "event": {"type": "message.new", "message": {
            "id": "m1", "conversationId": "c1", "senderId": "cust1", "kind": "customer",
            "body": "SECRET-BODY my card is 4111 [nt:ok-1]"}}}
        error = quote(json.dumps({"error": {"code": "bad", "message": "rejected"}}))
        tab.run(f"""
            const s = await opened(new WebSocket(WS + '/v1/ws?token=SECRET-TOKEN-ws'));
            s.send({json.dumps(json.dumps({"type": "hello", "userId": "u1", "token": "SECRET-TOKEN-hello"}))});
            s.send({json.dumps(json.dumps({"type": "inbox", "entries": [message["event"]["message"]]}))});
            s.send({json.dumps(json.dumps(message))});
            s.send('{{"type":"app.state","state":"background","token":"SECRET-TOKEN-state"}}');
            await fetch('/v1/me?token=SECRET-TOKEN-query');
            await fetch('/v1/devices?status=400&body={error}', {{method: 'POST',
                        body: JSON.stringify({{token: 'SECRET-TOKEN-device'}})}});
            dispatchEvent(new CustomEvent('quillmere:push', {{detail: {{state: 'granted', token: 'SECRET-TOKEN-push'}}}}));
            await until(() => __calls.some((c) => c.args.event === 'ws.message'), 'the message');
            await until(() => __calls.some((c) => c.args.data.why === 'rejected'), 'the device error');""")
        text = json.dumps(tab.calls(), ensure_ascii=False)
        self.assertIn("[nt:ok-1]", text)
        for secret in ("SECRET", "4111", "my card"):
            self.assertNotIn(secret, text)


class DemoDashboardTest(unittest.TestCase):
    """The demo dashboard's own page under the script: it still works, and its requests are seen."""

    @classmethod
    def setUpClass(cls):
        cls.server = Served(demo_server.make_app(test_hooks=True, message_interval=None))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.tab = Tab(_browser, self.server.origin + "/")
        self.addCleanup(self.tab.close)

    def commands(self, name):
        return [c["args"] for c in self.tab.calls() if c["command"] == name]

    def trace(self, *names):
        return [(c["args"]["event"], {k: v for k, v in c["args"]["data"].items() if k not in COMMON})
                for c in self.tab.calls() if c["command"] == "trace" and (not names or c["args"]["event"] in names)]

    def wait(self, predicate, what, timeout=15):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}: {self.tab.calls()}")
            time.sleep(0.05)

    def test_the_dashboard_keeps_working_and_reports_its_socket_and_requests(self):
        self.wait(lambda: len(self.trace("ws.appState")) >= 1 and len(self.trace("fetch")) >= 2, "start-up")
        self.assertEqual(self.trace("page"), [("page", {"origin": self.server.origin})])
        self.assertEqual(self.trace("ws.new", "ws.open", "ws.hello", "ws.inbox", "ws.appState"), [
            ("ws.new", {"ws": 1}), ("ws.open", {"ws": 1}), ("ws.appState", {"ws": 1, "state": "foreground"}),
            ("ws.hello", {"ws": 1, "userId": "u1"}), ("ws.inbox", {"ws": 1, "entries": 4})])
        self.assertCountEqual([(d["what"], d["status"]) for _, d in self.trace("fetch")], [("me", 200), ("team-chat", 200)])
        # The app's own work through the same entry point goes on as before.
        self.wait(lambda: self.commands("set_badge"), "the badge")
        self.assertEqual(self.commands("set_badge")[0], {"count": 2, "needsHuman": 1, "waiting": 3})
        self.tab.wait_for("document.getElementById('conn').textContent === 'live'")

        self.server.post("/__demo/message", {"conversationId": "c2", "body": "hi [nt:abc-1]"})
        self.wait(lambda: self.trace("ws.message"), "the message")
        (_, message), = self.trace("ws.message")
        self.assertEqual(message, {"ws": 1, "msgId": message["msgId"], "convId": "c2", "senderId": "cust2",
                                   "kind": "customer", "mark": "[nt:abc-1]"})
        self.wait(lambda: self.commands("notify"), "the page's own notification")
        self.assertEqual(self.commands("notify")[0]["body"], "hi [nt:abc-1]")

        self.tab.js("window.__quillmere.navigate('/customers')")
        routes = [c["args"]["data"] for c in self.tab.calls() if c["args"].get("event") == "route"]
        self.assertEqual([(d["from"], d["path"]) for d in routes], [("/", "/customers")])

    def test_device_registration_answers(self):
        self.wait(lambda: self.trace("ws.open"), "start-up")
        push = "dispatchEvent(new CustomEvent('quillmere:push', {detail: {state: 'granted', token: 'tok-1'}}))"
        steps = [
            ({}, push, ("device", 201, {})),
            ({"status": 422, "error": {"code": "token_invalid", "message": "Push token rejected."}}, push,
             ("device", 422, {"code": "token_invalid", "why": "Push token rejected."})),
            ({"status": 503, "text": "upstream down"}, push, ("device", 503, {})),
            ({}, "fetch('/v1/devices', {method: 'POST', body: '{}'})",
             ("device", 400, {"code": "token_missing", "why": "A push token is required."})),
            ({}, "fetch('/v1/devices/nope', {method: 'DELETE'})", ("device-removed", 404, {})),
            ({}, "fetch('/auth/sign-in/email', {method: 'POST'})", ("sign-in", 200, {})),
            ({}, "fetch('/auth/phone-number/verify', {method: 'POST'})", ("sign-in", 200, {})),
        ]
        for n, (answer, action, (what, status, extra)) in enumerate(steps, start=1):
            with self.subTest(action=action, answer=answer):
                self.server.post("/__test/devices", answer)
                self.tab.js(action)
                self.wait(lambda: len(self.trace("fetch")) >= 2 + n, f"request {n}")
                _, data = self.trace("fetch")[-1]
                self.assertEqual({k: v for k, v in data.items() if k != "ms"}, dict(extra, what=what, status=status))
        # Signing out removes the device registered first, then signs out.
        self.server.post("/__test/devices", {})
        self.tab.js(push)
        self.wait(lambda: len(self.trace("fetch")) >= 3 + len(steps), "registration")
        self.tab.js("window.__quillmere.navigate('/inbox?settings=profile'); document.getElementById('sign-out').click()")
        self.wait(lambda: len(self.trace("fetch")) >= 5 + len(steps), "sign-out")
        self.assertEqual([(d["what"], d["status"]) for _, d in self.trace("fetch")[-3:]],
                         [("device", 201), ("device-removed", 204), ("sign-out", 200)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
