"""The shell driver of the e2e harness.

ShellEnv (a fresh user: isolated HOME and XDG dirs, a $BROWSER that records what it is asked to
open), Shell (runs the binary or a stand-in like a user would, and reads its logs, what its window
shows, its X windows and its page renderer processes), grab_png, and the build under test
(use_build, shell_binary_path, build_file, page_renderers).
"""
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

from Xlib import X, Xatom
from Xlib import display as xdisplay
from Xlib.error import XError
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

from harness_desktop import _LIVE, REPO, SCREEN, _alive, _tail, descendants, kill_tree, wait_until

DEFAULT_BIN = REPO / "build" / "quillmere-desktop"  # the worktree's build, unless --shell-build names another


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

    def renderers(self):
        """Pids of the engine's page renderer processes among the shell's children."""
        return page_renderers(descendants(self.proc.pid))

    def kill_renderers(self, sig=signal.SIGKILL):
        """End every page renderer of the shell (the window's page is the only page it has unless a
        print window is open), as a crash or the kernel's out-of-memory killer would; returns their pids."""
        pids = wait_until(self.renderers, 15, message="a renderer process")
        for pid in pids:
            os.kill(pid, sig)
        wait_until(lambda: not any(_alive(p) for p in pids), 10, message=f"renderers {pids} gone")
        return pids

    def shown_history(self, since=(0, 0)):
        """The addresses of the window's top documents in turn, as the shell's own log says at the end
        of each load that succeeded (the latest run)."""
        return _SHOWN.findall(self.log_text("stderr")[since[1]:])

    def shown(self, since=(0, 0)):
        """The address of the document the window shows now (see shown_history); None before the first."""
        found = self.shown_history(since)
        return found[-1] if found else None

    def wait_shown(self, pattern, timeout=15, since=(0, 0)):
        """Wait until the window shows a document whose address matches regex pattern; return the address."""
        rx = re.compile(pattern)
        return wait_until(lambda: (lambda u: u if u and rx.search(u) else None)(self.shown(since)), timeout,
                          interval=0.1, message=f"the window to show {pattern!r} (it shows {self.shown(since)!r})")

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


_SHOWN = re.compile(r"DEBUG\s+quillmere_desktop_lib::window: window shows (\S+)$", re.M)

# --- the build under test ----------------------------------------------------------------------

_build = {"dir": DEFAULT_BIN.parent}


def use_build(path):
    """Test the build in `path`: a build folder, or its quillmere-desktop binary (see conftest's --shell-build)."""
    path = Path(path).resolve()
    _build["dir"] = path.parent if path.is_file() else path
    _build["chosen"] = True
    _build.pop("engine", None)


def build_file(relative, variable=None):
    """A file of the build under test (e.g. "tests/quillmere-desktop-tls-test"): where --shell-build says, else
    where the environment variable says (ctest sets them), else in the worktree's build folder."""
    if variable and os.environ.get(variable) and not _build.get("chosen"):
        return Path(os.environ[variable])
    return _build["dir"] / relative


RELEASE_TEST_BIN = "tests/quillmere-desktop-release-test"  # production-flavoured: the real release service's keys
RELEASE_FAST_TEST_BIN = "tests/quillmere-desktop-release-fast-test"  # the same with the fast build's intervals


def shell_binary_path():
    return build_file("quillmere-desktop", "QUILLMERE_BIN")


def shell_engine():
    """The page engine of the build under test: "webkit" (WebKitGTK) or "chromium" (Qt WebEngine)."""
    if "engine" not in _build:
        try:
            dynamic = subprocess.run(["readelf", "-d", str(shell_binary_path())], capture_output=True, text=True,
                                     timeout=30).stdout
        except (OSError, subprocess.TimeoutExpired):
            dynamic = ""
        _build["engine"] = "webkit" if "libwebkit2gtk" in dynamic else "chromium"
    return _build["engine"]


def page_zoom(dashboard):
    """The zoom the page is drawn at, as the page can tell. Chromium's zoom scales devicePixelRatio;
    WebKit's page zoom leaves it at 1 and shrinks the viewport in CSS px against the window's width
    instead (the view fills the window's width)."""
    if shell_engine() == "webkit":
        return dashboard.run_js("return outerWidth / innerWidth;")
    return dashboard.run_js("return devicePixelRatio;")


def accessible_app_name():
    """The shell's application on the accessibility bus: the Qt build's application name; GTK names it
    by the program's name, which the GTK build sets to the desktop entry's id."""
    return "com.orvane.quillmere.desktop" if shell_engine() == "webkit" else "quillmere-desktop"


def renderer_killed_words():
    """How the shell names a page renderer that a SIGKILL from outside ended (kill_renderers), as a
    regex: Chromium tells the signal; WebKit tells only that its web process ended unexpectedly, and
    no status (the shell's own ending of one is a SIGKILL on either engine)."""
    if shell_engine() == "webkit":
        return r"crashed"
    return r"was killed \(exit code 9\)"


def x11_socket_file_needed():
    """WebKitGTK's sandboxed page process has a network namespace of its own: it reaches the X server
    only through the socket file in /tmp/.X11-unix, not the abstract socket of the test's namespace."""
    return shell_engine() == "webkit"


# The page renderers' process names, one entry per engine a build may use: (program, switch it carries or None).
_RENDERERS = (
    (b"QtWebEngineProcess", b"--type=renderer"),  # Qt WebEngine (Chromium)
    (b"WebKitWebProcess", None),  # WebKitGTK
)


def confined_renderers(shell):
    """The shell's page renderers that run in a sandbox a user can see: in a network and a mount
    namespace other than the shell's (WebKitGTK's bubblewrap gives its page process both)."""
    def namespaces(pid):
        try:
            return tuple(os.readlink(f"/proc/{pid}/ns/{kind}") for kind in ("net", "mnt"))
        except OSError:
            return None
    own = namespaces(shell.proc.pid)
    found = []
    for pid in shell.renderers():
        theirs = namespaces(pid)
        if own and theirs and all(a != b for a, b in zip(own, theirs)):
            found.append(pid)
    return found


def page_renderers(pids):
    """Those of `pids` that are a page renderer of the engine, whichever the build uses."""
    found = []
    for pid in pids:
        try:
            # Chromium rewrites its argv into one string: look for the switch anywhere in it.
            cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            continue
        if any(name in cmdline and (switch is None or switch in cmdline) for name, switch in _RENDERERS) \
                and _alive(pid):
            found.append(pid)
    return found
