"""A small HTTP proxy for the end-to-end tests: plain HTTP forwarding and CONNECT tunnels, optionally
behind Basic authentication with a realm (answering 407), recording every request it sees.

    proxy = Proxy(users={"agent": "secret"}, realm="Corp Proxy").start()
    env["http_proxy"] = proxy.url
    ...
    proxy.requests        # [Seen(method, target, authorization, user, password, allowed), ...]
    proxy.stop()

One request per client connection: every answer says "Connection: close", which keeps the proxy
simple and lets a test count connections and requests alike.
"""
import base64
import select
import socket
import threading
import time
from dataclasses import dataclass
from urllib.parse import urlsplit

from harness_desktop import _LIVE, wait_until


@dataclass
class Seen:
    method: str
    target: str  # "http://host:port/path" or, for CONNECT, "host:port"
    authorization: str | None  # the Proxy-Authorization header as sent
    user: str | None  # decoded from a Basic authorization
    password: str | None
    allowed: bool


def _read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def _parse(head):
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    headers = []
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.append((name.strip(), value.strip()))
    return parts, headers


def _header(headers, name):
    return next((v for k, v in headers if k.lower() == name.lower()), None)


def _basic(value):
    if not value or not value.lower().startswith("basic "):
        return None, None
    try:
        user, _, password = base64.b64decode(value[6:].strip()).decode().partition(":")
    except (ValueError, UnicodeDecodeError):
        return None, None
    return user, password


class Proxy:
    """`users` maps user names to passwords; without it every request is let through."""

    def __init__(self, users=None, realm="Quillmere Test Proxy", host="127.0.0.1"):
        self.users = dict(users) if users is not None else None
        self.realm = realm
        self.host = host
        self.requests = []
        self._lock = threading.Lock()
        self._sock = None
        self._threads = []
        self._stopping = False
        _LIVE.append(self)

    # life -------------------------------------------------------------------------------------

    def start(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((self.host, 0))
        self._sock.listen(64)
        self.port = self._sock.getsockname()[1]
        thread = threading.Thread(target=self._accept, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self):
        self._stopping = True
        if self._sock:
            try:
                self._sock.close()
            except OSError:
                pass
            self._sock = None

    @property
    def url(self):
        return f"http://{self.host}:{self.port}"

    @property
    def address(self):
        return f"{self.host}:{self.port}"

    # what it saw ------------------------------------------------------------------------------

    def seen(self, predicate=lambda r: True):
        with self._lock:
            return [r for r in self.requests if predicate(r)]

    def wait_seen(self, predicate, timeout=15, message="a request through the proxy"):
        return wait_until(lambda: self.seen(predicate), timeout, message=f"{message} (seen: {self.requests})")

    def failure_report(self):
        lines = [f"{r.method} {r.target} auth={r.user!r} allowed={r.allowed}" for r in self.seen()]
        return [(f"proxy {self.address} requests", "\n".join(lines) or "(none)")]

    # serving ----------------------------------------------------------------------------------

    def _accept(self):
        while not self._stopping:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            thread.start()

    def _allowed(self, headers):
        authorization = _header(headers, "Proxy-Authorization")
        user, password = _basic(authorization)
        allowed = self.users is None or (user in self.users and self.users[user] == password)
        return authorization, user, password, allowed

    def _refuse(self, conn):
        body = b"<html><body>Proxy login required</body></html>"
        conn.sendall((f"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      f"Proxy-Authenticate: Basic realm=\"{self.realm}\"\r\n"
                      f"Content-Type: text/html\r\nContent-Length: {len(body)}\r\n"
                      f"Connection: close\r\nProxy-Connection: close\r\n\r\n").encode() + body)

    def _serve(self, conn):
        try:
            conn.settimeout(30)
            head, rest = _read_head(conn)
            if head is None:
                return
            (method, target, *_), headers = _parse(head)
            authorization, user, password, allowed = self._allowed(headers)
            with self._lock:
                self.requests.append(Seen(method, target, authorization, user, password, allowed))
            if not allowed:
                return self._refuse(conn)
            if method == "CONNECT":
                self._tunnel(conn, target, rest)
            else:
                self._forward(conn, method, target, headers, rest)
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _tunnel(self, conn, target, rest):
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        with upstream:
            if rest:
                upstream.sendall(rest)
            self._pipe(conn, upstream)

    def _pipe(self, a, b):
        a.settimeout(None)
        b.settimeout(None)
        while not self._stopping:
            ready, _, _ = select.select([a, b], [], [], 1.0)
            for src in ready:
                data = src.recv(65536)
                if not data:
                    return
                (b if src is a else a).sendall(data)

    def _forward(self, conn, method, target, headers, rest):
        parts = urlsplit(target)
        if parts.scheme != "http" or not parts.hostname:
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        length = int(_header(headers, "Content-Length") or 0)
        body = rest
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        path = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        drop = {"proxy-authorization", "proxy-connection", "connection", "keep-alive"}
        out = [f"{method} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in headers if k.lower() not in drop]
        out.append("Connection: close")
        try:
            upstream = socket.create_connection((parts.hostname, parts.port or 80), timeout=30)
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with upstream:
            upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)
            head, rest = _read_head(upstream)
            if head is None:
                return
            lines = [line for line in head.split("\r\n")
                     if line.split(":", 1)[0].strip().lower() not in ("connection", "keep-alive", "proxy-connection")]
            conn.sendall(("\r\n".join(lines + ["Connection: close", "Proxy-Connection: close"]) + "\r\n\r\n")
                         .encode("latin-1") + rest)
            upstream.settimeout(60)
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    return
                conn.sendall(chunk)


def wait_quiet(proxy, seconds=1.0):
    """Wait until the proxy has seen no new request for `seconds`."""
    count, since = len(proxy.seen()), time.monotonic()
    while time.monotonic() - since < seconds:
        time.sleep(0.1)
        if len(proxy.seen()) != count:
            count, since = len(proxy.seen()), time.monotonic()
