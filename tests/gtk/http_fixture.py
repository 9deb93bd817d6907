#!/usr/bin/python3
"""Loopback servers for the GTK HTTP client's tests; prints "<port>" once listening.

  http_fixture.py server [--tls CERT KEY]   answers the paths below
  http_fixture.py proxy USER:PASSWORD       a proxy that asks for a Basic login (407), then answers
                                            plain requests itself and tunnels CONNECT

Paths: /bytes?n=N (Content-Length), /chunked?n=N (no length), /endless (chunks for ever),
/short?n=N&of=M (announces M, sends N, closes), /hang (never answers), /stall?n=N (N bytes, then
nothing), /trickle?n=N&ms=T (a byte every T ms), /status?code=C, /redirect?to=URL."""
import base64
import select
import socket
import http.server
import socketserver
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self, data, length=True, status=200, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        n = int(query.get("n", "0"))
        path = url.path
        if path == "/bytes":
            return self.body(b"x" * n, headers=[("Retry-After", "120")])
        if path == "/status":
            return self.body(b"a page nobody reads", status=int(query["code"]), headers=[("Retry-After", "30")])
        if path == "/redirect":
            return self.body(b"", status=302, headers=[("Location", query["to"])])
        if path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", query["of"])
            self.end_headers()
            self.wfile.write(b"x" * n)
            self.wfile.flush()
            self.close_connection = True
            return
        if path in ("/chunked", "/endless", "/stall", "/trickle"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if path == "/chunked":
                for at in range(0, n, 100):
                    self.chunk(b"x" * min(100, n - at))
                self.wfile.write(b"0\r\n\r\n")
                return
            if path == "/endless":
                try:
                    while True:
                        self.chunk(b"x" * 4096)
                except OSError:
                    return
            if path == "/stall":
                self.chunk(b"x" * n)
                time.sleep(30)
                return
            for _ in range(n):
                time.sleep(int(query["ms"]) / 1000)
                self.chunk(b"x")
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/hang":
            time.sleep(30)
            return
        self.body(b"no such path", status=404)

    do_POST = do_GET


class Proxy(Handler):
    login = ""

    def logged_in(self):
        given = self.headers.get("Proxy-Authorization", "")
        if given == "Basic " + base64.b64encode(self.login.encode()).decode():
            return True
        self.body(b"login first", status=407, headers=[("Proxy-Authenticate", 'Basic realm="Corp"')])
        return False

    def do_GET(self):
        if self.logged_in():
            self.body(b"via the proxy " + self.path.encode())

    def do_CONNECT(self):
        """A tunnel to the host:port asked for, once logged in."""
        if not self.logged_in():
            return
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 30)
                if not ready:
                    break
                for sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # the client hung up: what the tests do on purpose


def main():
    if sys.argv[1] == "proxy":
        Proxy.login = sys.argv[2]
        server = Server(("127.0.0.1", 0), Proxy)
    else:
        server = Server(("127.0.0.1", 0), Handler)
        if len(sys.argv) > 2 and sys.argv[2] == "--tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(sys.argv[3], sys.argv[4])
            server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
