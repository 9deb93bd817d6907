"""Building blocks of the e2e harness; conftest.py turns them into fixtures.

A module of its own (not conftest) so tests can import it by a name no other conftest shadows.
"""
import asyncio
import importlib.util
import json
import os
import pwd
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib
from pathlib import Path

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.error import XError
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

REPO = Path(__file__).resolve().parents[2]
DEFAULT_BIN = REPO / "build" / "quillmere-desktop"
APP_ORIGIN = "http://127.0.0.1:8765"
EXTRA_ORIGIN = "http://127.0.0.1:8766"
FOREIGN_ORIGIN = "http://localhost:8765"  # same server, but a different origin for the shell
SCREEN = (1600, 1000)

_spec = importlib.util.spec_from_file_location("demo_dashboard", REPO / "tools" / "demo_dashboard" / "server.py")
demo_server = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo_server)

# Objects created during the current test: cleaned up and reported on even if a test forgets.
_LIVE = []


def wait_until(fn, timeout, interval=0.05, message="condition"):
    """Poll fn() until it returns something truthy; return that value or fail after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {message}")
        time.sleep(interval)


# --- processes -------------------------------------------------------------------------------

def _alive(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] not in ("Z", "X")


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def kill_tree(pid, proc=None, grace=3.0):
    """End pid, its process group and every descendant: TERM first, KILL after grace seconds (0: KILL only)."""
    if pid is None:
        return
    # Collected up front: children re-parented to init after their parent dies are not found later.
    pids = [pid] + descendants(pid)
    if grace:
        try:
            os.killpg(pid, signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            pass
        for p in pids:
            _signal(p, signal.SIGTERM)
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if proc is not None:
                proc.poll()
            if not any(_alive(p) for p in pids):
                break
            time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    for p in pids:
        if _alive(p):
            _signal(p, signal.SIGKILL)
    if proc is not None:
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass


def _tail(path, lines=200):
    try:
        text = Path(path).read_text(errors="replace")
    except OSError:
        return ""
    parts = text.splitlines()
    cut = f"[... {len(parts) - lines} earlier lines in {path}]\n" if len(parts) > lines else ""
    return cut + "\n".join(parts[-lines:])


# --- private desktop session -----------------------------------------------------------------

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    """Xvfb + openbox + a private session bus, shared by every test of the run."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qm-desktop-"))
        self.display = None
        self.dbus_address = None
        self.dbus_pid = None
        self._procs = []
        self._log = None
        # System XDG dirs minus their application associations: with no handler registered for
        # http(s)/mailto (e.g. chromium.desktop), xdg-open falls back to $BROWSER.
        self.xdg_data_dirs = ":".join(self._shadow(d, {"applications"}) for d in ("/usr/local/share", "/usr/share"))
        self.xdg_config_dirs = self._shadow("/etc/xdg", set())
        # Service files here are what the session bus can start (it watches the folder).
        self.dbus_services = self.dir / "dbus-services"

    def _shadow(self, src, skip):
        dst = self.dir / "xdg" / src.strip("/").replace("/", "-")
        dst.mkdir(parents=True)
        if os.path.isdir(src):
            for entry in Path(src).iterdir():
                if entry.name not in skip and not entry.name.endswith("mimeapps.list"):
                    (dst / entry.name).symlink_to(entry)
        return str(dst)

    def start(self):
        home = self.dir / "home"
        home.mkdir()
        log = self._log = open(self.dir / "session.log", "ab")
        base_env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=log, stderr=log, env=base_env, start_new_session=True)
        self._procs.append(xvfb)
        os.close(wfd)
        buf = b""
        try:
            # Read up to the newline: Xvfb writes it separately and dies if the pipe is gone by then.
            deadline = time.monotonic() + 15
            while not buf.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([rfd], [], [], 0.2)[0]:
                    chunk = os.read(rfd, 64)
                    if not chunk:
                        break
                    buf += chunk
        finally:
            os.close(rfd)
        number = buf.decode().strip()
        if not number.isdigit():
            raise RuntimeError(f"Xvfb did not report a display: {_tail(self.dir / 'session.log')}")
        self.display = f":{number}"
        env = dict(base_env, DISPLAY=self.display)

        self._procs.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log, env=env,
                                            start_new_session=True))
        with self.xlib() as d:
            root = d.screen().root
            check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
            wait_until(lambda: root.get_full_property(check, X.AnyPropertyType), 15, message="openbox")

        # The bus starts only the services a test puts into its own folder: with the system's, a
        # notification server installed on the machine (dunst) would start on the first Notify.
        self.dbus_services.mkdir()
        config = self.dir / "session-bus.conf"
        config.write_text(_BUS_CONFIG.format(services=self.dbus_services))
        out = self.dir / "dbus.out"
        with open(out, "wb") as f:
            # A file, not a pipe: the forked daemon may keep the descriptor open.
            subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                            "--print-pid=1"], stdout=f, stderr=log, env=env, check=True, timeout=15)
        lines = out.read_text().split()
        self.dbus_address, self.dbus_pid = lines[0], int(lines[1])
        return self

    def xlib(self):
        return _XConnection(self.display)

    def stop(self):
        if self.dbus_pid:
            # Services it activated (at-spi, dconf) are its children; they go with it.
            kill_tree(self.dbus_pid)
        for proc in reversed(self._procs):
            kill_tree(proc.pid, proc)
        if self._log:
            self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class _XConnection:
    def __init__(self, name):
        self.d = xdisplay.Display(name)

    def __enter__(self):
        return self.d

    def __exit__(self, *exc):
        self.d.close()


# --- isolated user environment ---------------------------------------------------------------

class ShellEnv:
    """A fresh user: HOME and XDG dirs in a temp dir, plus a $BROWSER that records what it is asked to open.

    `env` is the complete environment the shell runs with; tests may edit it before start().
    """

    def __init__(self, desktop):
        self.root = Path(tempfile.mkdtemp(prefix="qm-e2e-"))  # short path: Unix sockets live below it
        self.home = self.root / "home"
        self.config_home = self.home / ".config"
        self.data_home = self.home / ".local" / "share"
        self.cache_home = self.home / ".cache"
        self.download_dir = self.home / "Downloads"
        self.runtime_dir = self.root / "runtime"
        for d in (self.config_home, self.data_home, self.cache_home, self.download_dir):
            d.mkdir(parents=True)
        self.runtime_dir.mkdir(mode=0o700)
        os.chmod(self.runtime_dir, 0o700)  # mkdir's mode is filtered by the umask
        # Qt reads the download dir from user-dirs.dirs, not from the environment variable.
        (self.config_home / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{self.download_dir}"\n')

        self.browser_log = self.root / "browser-opened.txt"
        recorder = self.root / "bin" / "record-browser"
        recorder.parent.mkdir()
        recorder.write_text('#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a" >> ' f"'{self.browser_log}'\ndone\n")
        recorder.chmod(0o755)

        user = pwd.getpwuid(os.getuid()).pw_name
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
            "HOME": str(self.home), "USER": user, "LOGNAME": user, "SHELL": "/bin/sh", "LANG": "C.UTF-8",
            "DISPLAY": desktop.display, "DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address,
            "XDG_CONFIG_HOME": str(self.config_home), "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home), "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "XDG_DOWNLOAD_DIR": str(self.download_dir),
            "XDG_DATA_DIRS": desktop.xdg_data_dirs, "XDG_CONFIG_DIRS": desktop.xdg_config_dirs,
            # No XDG_CURRENT_DESKTOP/DESKTOP_SESSION: xdg-open then takes its generic path, which
            # (no handler in any of these XDG dirs) hands http(s) and mailto URLs to $BROWSER.
            "BROWSER": str(recorder),
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
            "QUILLMERE_LOG": "debug",
        }
        if os.getuid() == 0:
            self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        # A sanitizer build's settings (scripts/sanitize.sh): where reports go, what is suppressed.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.kept = False
        _LIVE.append(self)

    def opened_urls(self):
        """Everything handed to $BROWSER so far, one argument per entry."""
        try:
            return self.browser_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, pattern, timeout=10):
        """Wait until $BROWSER received an argument matching regex pattern; return it."""
        rx = re.compile(pattern)
        return wait_until(lambda: next((u for u in self.opened_urls() if rx.search(u)), None), timeout,
                          message=f"$BROWSER to open {pattern!r} (opened: {self.opened_urls()})")

    def cleanup(self, keep=False):
        """Stop every Shell run in this env, then delete the temp dir unless keep."""
        for obj in _LIVE:
            if isinstance(obj, Shell) and obj.env is self:
                obj.cleanup()
        self.kept = keep
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def failure_report(self):
        return [("opened externally", "\n".join(self.opened_urls()) or "(nothing)"),
                ("shell temp dir (kept)", str(self.root))]


# --- demo dashboard --------------------------------------------------------------------------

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


# --- the shell -------------------------------------------------------------------------------

class Shell:
    """Runs the shell binary (or any stand-in command) like a user would, in a ShellEnv."""

    def __init__(self, env, command=None):
        self.env = env
        self.command = list(command) if command else [str(shell_binary_path())]
        self.proc = None
        self.runs = []  # (stdout path, stderr path) per start()
        self._others = []
        self._x = None
        _LIVE.append(self)

    # process --------------------------------------------------------------------------------

    def start(self, *args, hidden=False):
        """Launch in the background (with --hidden when hidden=True); see wait_window/wait_log."""
        assert not self.running, "shell already running"
        n = len(self.runs) + 1
        out, err = self.env.root / f"shell-{n}.stdout", self.env.root / f"shell-{n}.stderr"
        argv = self.command + list(args) + (["--hidden"] if hidden else [])
        with open(out, "wb") as fo, open(err, "wb") as fe:
            self.proc = subprocess.Popen(argv, env=self.env.env, cwd=self.env.home, stdin=subprocess.DEVNULL,
                                         stdout=fo, stderr=fe, start_new_session=True)
        self.runs.append((out, err))
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.poll() if self.proc else None

    def log_text(self, stream="all", run=-1):
        """stdout, stderr or both ("all": stderr then stdout) of a run (default: the latest)."""
        if not self.runs:
            return ""
        out, err = self.runs[run]
        read = lambda p: p.read_text(errors="replace") if p.exists() else ""  # noqa: E731
        return {"stdout": read(out), "stderr": read(err), "all": read(err) + read(out)}[stream]

    def log_mark(self):
        """Current log sizes; pass as `since` to wait_log to ignore what is already there."""
        return tuple(len(self.log_text(s)) for s in ("stdout", "stderr"))

    def wait_log(self, pattern, timeout=15, since=(0, 0)):
        """Wait until the latest run's stdout or stderr matches regex pattern; return the match."""
        rx = re.compile(pattern, re.M)

        def find():
            for text in (self.log_text("stdout")[since[0]:], self.log_text("stderr")[since[1]:]):
                m = rx.search(text)
                if m:
                    return m
            if not self.running:
                raise AssertionError(f"shell exited ({self.returncode}) before logging {pattern!r}")
            return None
        return wait_until(find, timeout, interval=0.1, message=f"log line {pattern!r}")

    def wait_exit(self, timeout=15):
        """Wait for the shell to exit by itself; return its exit code."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"shell still running after {timeout}s") from None

    def terminate(self, sig=signal.SIGTERM, timeout=15):
        """Send sig to the shell process (not its helpers) and wait for it to exit; return the exit code."""
        self.proc.send_signal(sig)
        return self.wait_exit(timeout)

    def kill(self):
        """SIGKILL the shell and everything it started; return the exit code."""
        if self.proc:
            kill_tree(self.proc.pid, self.proc, grace=0)
        return self.returncode

    def launch_second(self, *args, timeout=30, env=None):
        """Run another process of the binary with the same env (plus `env`, as a launcher's additions)
        and wait for it: (returncode, seconds)."""
        n = len(self._others) + 1
        path = self.env.root / f"second-{n}.log"
        started = time.monotonic()
        with open(path, "wb") as f:
            proc = subprocess.Popen(self.command + list(args), env=dict(self.env.env, **(env or {})), cwd=self.env.home,
                                    stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        self._others.append((proc, path))
        try:
            rc = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            kill_tree(proc.pid, proc, grace=0)
            raise AssertionError(f"second instance still running after {timeout}s:\n{_tail(path, 40)}") from None
        return rc, time.monotonic() - started

    def second_output(self, n=-1):
        """Combined output of a launch_second() run (default: the latest)."""
        return self._others[n][1].read_text(errors="replace")

    def cleanup(self):
        for proc, _ in self._others:
            kill_tree(proc.pid, proc, grace=0)
        if self.proc:
            kill_tree(self.proc.pid, self.proc)
        if self._x is not None:
            self._x.close()
            self._x = None

    def failure_report(self):
        sections = []
        for i, (out, err) in enumerate(self.runs, 1):
            sections.append((f"shell run {i} stderr", _tail(err)))
            sections.append((f"shell run {i} stdout", _tail(out)))
        for i, (proc, path) in enumerate(self._others, 1):
            sections.append((f"second instance {i} (rc {proc.poll()})", _tail(path, 60)))
        # A Wayland client's window is not on the X display.
        if (self._x is not None or self.runs) and "DISPLAY" in self.env.env:
            try:
                sections.append(("screenshot", str(self.screenshot(self.env.root / "failure.png", window=False))))
            except Exception as exc:  # the report must not hide the real failure
                sections.append(("screenshot", f"failed: {exc}"))
        return sections

    # X11 windows ----------------------------------------------------------------------------

    @property
    def x(self):
        if self._x is None:
            self._x = xdisplay.Display(self.env.env["DISPLAY"])
        return self._x

    def _atom(self, name):
        return self.x.intern_atom(name)

    def _prop(self, win, name, type_=X.AnyPropertyType):
        try:
            p = win.get_full_property(self._atom(name), type_)
        except XError:
            return None
        return p.value if p else None

    def _title(self, win):
        raw = self._prop(win, "_NET_WM_NAME") or self._prop(win, "WM_NAME")
        if raw is None:
            return ""
        return raw.decode(errors="replace") if isinstance(raw, bytes) else str(raw)

    def _wm_class(self, win):
        try:
            return win.get_wm_class() or ()
        except XError:
            return ()

    def windows(self):
        """All X windows carrying this shell's _NET_WM_PID, mapped or not."""
        found, todo = [], [self.x.screen().root]
        while todo:
            try:
                children = todo.pop().query_tree().children
            except XError:
                continue
            for w in children:
                todo.append(w)
                pid = self._prop(w, "_NET_WM_PID", Xatom.CARDINAL)
                if pid is not None and len(pid) and pid[0] == self.pid:
                    found.append(w)
        return found

    def find_window(self, title="Quillmere"):
        """The shell's main top-level: title contains `title` or WM_CLASS mentions quillmere; biggest wins."""
        best, best_area = None, -1
        for w in self.windows():
            klass = " ".join(self._wm_class(w)).lower()
            if title not in self._title(w) and "quillmere" not in klass:
                continue
            try:
                g = w.get_geometry()
            except XError:
                continue
            if g.width * g.height > best_area:
                best, best_area = w, g.width * g.height
        return best

    def wait_window(self, timeout=30, viewable=True, title="Quillmere"):
        """Wait for the main window (to be viewable, unless viewable=False); return it."""
        def ready():
            if not self.running:
                raise AssertionError(f"shell exited ({self.returncode}) before showing its window")
            w = self.find_window(title)
            if w is None or (viewable and not (self._viewable(w) and self._managed(w))):
                return None
            return w
        return wait_until(ready, timeout, interval=0.1, message="the shell window")

    def _window(self):
        w = self.find_window()
        assert w is not None, "shell has no window"
        return w

    def _viewable(self, w):
        try:
            return w.get_attributes().map_state == X.IsViewable
        except XError:
            return False

    def _managed(self, w):
        """The window manager has taken the window on (WM_STATE normal), so it acts on requests for it."""
        state = self._prop(w, "WM_STATE")
        return bool(state) and state[0] == 1

    def window_state(self):
        """Snapshot of the main window: exists, title, wm_class, viewable, minimized, wm_state, net_wm_state, geometry."""
        w = self.find_window()
        if w is None:
            return {"exists": False}
        wm_state = self._prop(w, "WM_STATE")
        net = [self.x.get_atom_name(a) for a in (self._prop(w, "_NET_WM_STATE", Xatom.ATOM) or [])]
        state = {0: "withdrawn", 1: "normal", 3: "iconic"}.get(wm_state[0], wm_state[0]) if wm_state else None
        return {"exists": True, "id": w.id, "title": self._title(w), "wm_class": self._wm_class(w),
                "viewable": self._viewable(w), "wm_state": state, "net_wm_state": net,
                "minimized": state == "iconic" or "_NET_WM_STATE_HIDDEN" in net,
                "geometry": self.geometry(w)}

    def geometry(self, w=None):
        """(x, y, width, height) of the client area in screen coordinates."""
        w = w or self._window()
        g = w.get_geometry()
        pos = self.x.screen().root.translate_coords(w, 0, 0)
        return (pos.x, pos.y, g.width, g.height)

    def dismiss(self, window_id, key, timeout=20):
        """Press key in a dialog until it is no longer on screen.

        On a busy machine the first key can reach a dialog before it has the focus, so the key
        is pressed again each second while the dialog is still there.
        """
        deadline = time.monotonic() + timeout
        window = self.x.create_resource_object("window", int(window_id))
        presses = 0
        while True:
            if key == "Escape" and presses >= 3:
                # Escape and the title bar's close both cancel a dialog: where the key keeps
                # missing it under Xvfb, the close request is the user's other way.
                self._root_message(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])
            else:
                subprocess.run(["xdotool", "windowactivate", "--sync", str(window_id), "key", key],
                               env=self.env.env, capture_output=True, timeout=30)
            presses += 1
            pressed = time.monotonic()
            while time.monotonic() - pressed < 1.0:
                if not self._viewable(window):
                    return
                time.sleep(0.05)
            if time.monotonic() >= deadline:
                raise AssertionError(f"the dialog {window_id} is still open after pressing {key} for {timeout}s")

    def is_viewable(self):
        w = self.find_window()
        return w is not None and self._viewable(w)

    def is_minimized(self):
        return self.window_state().get("minimized", False)

    def is_active(self):
        active = self._prop(self.x.screen().root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        w = self.find_window()
        return bool(active is not None and len(active) and w is not None and active[0] == w.id)

    def _root_message(self, w, type_name, data):
        root = self.x.screen().root
        ev = xevent.ClientMessage(window=w, client_type=self._atom(type_name), data=(32, (data + [0] * 5)[:5]))
        root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    def close_window(self):
        """Ask the window manager to close the window, as its close button does (WM_DELETE_WINDOW)."""
        self._root_message(self._window(), "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def minimize(self):
        """Iconify via the ICCCM WM_CHANGE_STATE request, like a taskbar or title-bar button."""
        self._root_message(self._window(), "WM_CHANGE_STATE", [3])  # IconicState

    def activate(self):
        """Raise, de-iconify and focus via _NET_ACTIVE_WINDOW (source: pager, so openbox obeys)."""
        self._root_message(self._window(), "_NET_ACTIVE_WINDOW", [2, X.CurrentTime, 0])

    def xdotool(self, *args):
        """Run xdotool on the test display (typing, clicks, keys); returns its stdout."""
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env.env, capture_output=True, text=True,
                           timeout=30)
        assert r.returncode == 0, f"xdotool {args}: {r.stderr}"
        return r.stdout

    def release_keys(self):
        """Release every key the X server holds down. A key sender killed between a press and its
        release leaves that key down for later tests: a held Ctrl makes their Escape Ctrl+Escape."""
        def down():
            keymap = self.x.query_keymap()
            return [i * 8 + bit for i, byte in enumerate(keymap) for bit in range(8) if byte & (1 << bit)]
        for keycode in down():
            xtest.fake_input(self.x, X.KeyRelease, keycode)
        self.x.sync()
        assert not down(), f"keys still down: {down()}"

    def screenshot(self, path=None, window=True):
        """Save the screen (or just the main window's area) as a PNG; returns the path."""
        path = Path(path or self.env.root / f"screenshot-{time.monotonic_ns()}.png")
        x, y, w, h = self.geometry() if window else (0, 0, *SCREEN)
        x, y = max(0, x), max(0, y)
        w, h = min(w, SCREEN[0] - x), min(h, SCREEN[1] - y)
        path.write_bytes(grab_png(self.x, x, y, w, h))
        return path


def grab_png(d, x, y, w, h):
    """PNG of a screen rectangle, from a 24-bit (32 bpp, BGRX) X server such as our Xvfb."""
    data = d.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    stride = w * 3
    raw = b"".join(b"\x00" + bytes(rgb[r * stride:(r + 1) * stride]) for r in range(h))

    def chunk(tag, payload):
        return struct.pack(">I", len(payload)) + tag + payload + struct.pack(">I", zlib.crc32(tag + payload))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def shell_binary_path():
    return Path(os.environ.get("QUILLMERE_BIN", DEFAULT_BIN))
