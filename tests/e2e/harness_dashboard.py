"""The demo dashboard of the e2e harness.

Dashboard (tools/demo_dashboard/server.py with test hooks, served from a thread of the test
process), JsError, the origins APP_ORIGIN/EXTRA_ORIGIN/FOREIGN_ORIGIN, and demo_server, the
server module itself.
"""
import asyncio
import importlib.util
import json
import socket
import struct
import threading
import time
import urllib.error
import urllib.request

from harness_desktop import _LIVE, REPO, wait_until

APP_ORIGIN = "http://127.0.0.1:8765"
EXTRA_ORIGIN = "http://127.0.0.1:8766"
FOREIGN_ORIGIN = "http://localhost:8765"  # same server, but a different origin for the shell

_spec = importlib.util.spec_from_file_location("demo_dashboard", REPO / "tools" / "demo_dashboard" / "server.py")
demo_server = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo_server)


class ResettingServer:
    """Takes each connection on the dashboard's port and resets it at once, before reading a byte, as a
    crashing proxy does; records when each came."""

    def __init__(self, port=8765):
        self.times = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.times.append(time.monotonic())
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    def between(self, start, end):
        return [t for t in self.times if start <= t < end]

    def stop(self):
        self.stopped = True
        self.thread.join()
        self.sock.close()


class JsError(AssertionError):
    """A command queued with run_js threw or rejected in the page; the message is String(err)."""


class Dashboard:
    """The demo dashboard with test hooks, served from a thread of the test process."""

    JsError = JsError

    def __init__(self, app, hosts=None, ports=(8765, 8766)):
        self.app = app
        # ::1 too, so http://localhost reaches the server whichever address the resolver picks.
        self.hosts = hosts or ["127.0.0.1"] + (["::1"] if _has_ipv6_loopback() else [])
        self.ports = ports
        self.origin = f"http://127.0.0.1:{ports[0]}"  # APP_ORIGIN with the default ports
        self.extra_origin = f"http://127.0.0.1:{ports[1]}" if len(ports) > 1 else None
        self.foreign_origin = f"http://localhost:{ports[0]}"
        self._loop = None
        self._thread = None
        _LIVE.append(self)

    def start(self):
        started = threading.Event()
        failure = []

        def serve():
            loop = self._loop = asyncio.new_event_loop()
            try:
                runner = loop.run_until_complete(demo_server.start_sites(self.app, self.hosts, self.ports))
            except BaseException as exc:  # reported to the starting thread
                failure.append(exc)
                started.set()
                loop.close()
                return
            started.set()
            loop.run_forever()
            loop.run_until_complete(runner.cleanup())
            loop.close()

        self._thread = threading.Thread(target=serve, name="demo-dashboard", daemon=True)
        self._thread.start()
        started.wait(15)
        if failure:
            raise RuntimeError(f"demo dashboard could not start on ports {self.ports}: {failure[0]}")
        wait_until(lambda: self._probe(), 10, message="demo dashboard to answer")
        return self

    def _probe(self):
        try:
            return self.request("GET", "/v1/me")[0] == 200
        except OSError:
            return False

    def stop(self):
        if self._thread and self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(15)

    def url(self, path="/", origin=None):
        return (origin or self.origin) + path

    def request(self, method, path, body=None, origin=None):
        """Plain HTTP to the server; returns (status, decoded JSON or text)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url(path, origin), data=data, method=method)
        try:
            with _NO_PROXY.open(req, timeout=10) as r:
                status, raw, ctype = r.status, r.read(), r.headers.get("Content-Type", "")
        except urllib.error.HTTPError as e:
            status, raw, ctype = e.code, e.read(), e.headers.get("Content-Type", "")
        text = raw.decode(errors="replace")
        return status, (json.loads(text) if "json" in ctype else text)

    def observations(self, after=0, **fields):
        """Observations in arrival order (each has a server time "t" and "seq"), filtered by equal fields."""
        status, obs = self.request("GET", f"/__observations?after={after}")
        assert status == 200, obs
        return [o for o in obs if all(o.get(k) == v for k, v in fields.items())]

    def mark(self):
        """The seq of the newest observation; pass it as `after` to look only at what follows."""
        obs = self.observations()
        return obs[-1]["seq"] if obs else 0

    def clear(self):
        self.request("DELETE", "/__observations")

    def wait_for(self, predicate=None, timeout=10, after=0, **fields):
        """Wait for the first observation matching the fields and predicate(obs); return it."""
        def match():
            for o in self.observations(after, **fields):
                if predicate is None or predicate(o):
                    return o
            return None
        try:
            return wait_until(match, timeout, interval=0.05)
        except AssertionError:
            recent = json.dumps(self.observations()[-15:], indent=1)
            raise AssertionError(f"no observation with {fields or ''} {predicate or ''} within {timeout}s; "
                                 f"latest:\n{recent}") from None

    def run_js(self, body, frame=None, origin=None, timeout=10):
        """Run `body` as an async function in a page and return its (JSON) value.

        frame: "top" (default) or "iframe", or "any"; origin: only a page of this origin
        (e.g. "null" for a sandboxed frame). Raises JsError when the body throws or rejects.
        """
        status, reply = self.request("POST", "/__commands", {"js": body, "frame": frame or "top", "origin": origin})
        assert status == 200, reply
        try:
            result = self.wait_for(timeout=timeout, kind="result", id=reply["id"])
        except AssertionError as exc:
            raise AssertionError(f"no page ran command {body!r} (frame={frame or 'top'}, origin={origin}): "
                                 f"{exc}") from None
        if not result["ok"]:
            raise JsError(result["error"])
        return result.get("value")

    def post_message(self, conversation_id="c1", body=None):
        """Deliver a customer message over the chat socket; returns the message."""
        status, message = self.request("POST", "/__demo/message", {"conversationId": conversation_id, "body": body})
        assert status == 200, message
        return message

    def answer_devices(self, status=None, error=None, text=None):
        """What POST /v1/devices answers from now on: status with an error object {"code", "message"} or
        with a plain text body; no arguments: register devices again."""
        answer = {} if status is None else dict({"status": status}, **({"text": text} if text is not None
                                                                        else {"error": error}))
        reply = self.request("POST", "/__test/devices", answer)
        assert reply[0] == 200, reply

    def failure_report(self):
        try:
            return [("dashboard observations (latest)", json.dumps(self.observations()[-30:], indent=1))]
        except (OSError, AssertionError) as exc:
            return [("dashboard observations", f"unavailable: {exc}")]


_NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def _has_ipv6_loopback():
    import socket
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False
