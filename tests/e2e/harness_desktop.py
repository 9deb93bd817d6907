"""The private desktop session of the e2e harness, and the helpers the other harness modules build on.

Desktop (Xvfb + openbox + a private D-Bus session bus, shared by every test of the run), the X
connection, the process helpers (wait_until, descendants, kill_tree) and _LIVE, the objects
created during the current test that conftest.py cleans up and reports on. PrivateBus (a bus of a
test's own, e.g. a stand-in system bus) and Accessibility (the at-spi bus, to read what the shell's
dialogs say) are started by the tests that need them.

The harness modules are modules of their own (not conftest) so tests can import them by names no
other conftest shadows: harness_desktop <- harness_dashboard, harness_desktop <- harness_shell.
"""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import x_abstract_socket  # noqa: F401 (before the first connection)
from Xlib import X
from Xlib import display as xdisplay

REPO = Path(__file__).resolve().parents[2]
SCREEN = (1600, 1000)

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
  <type>{kind}</type>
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

    def __init__(self, x11_socket_file=False):
        self.dir = Path(tempfile.mkdtemp(prefix="qm-desktop-"))
        self._x11_socket_file = x11_socket_file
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
            # Only the abstract socket, which is private to the network namespace: a socket file in
            # /tmp/.X11-unix is shared by every namespace, and Xlib for Python prefers it, so two
            # runs side by side (one in a namespace of its own) could talk to each other's server.
            # A build whose page process cannot reach the abstract socket gets the file as well (see
            # harness_shell.x11_socket_file_needed). Every namespace's server may be :0: own_loopback.sh
            # gives each its own keymap folder.
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"]
            + ([] if self._x11_socket_file else ["-nolisten", "unix"]),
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
        config.write_text(_BUS_CONFIG.format(kind="session", services=self.dbus_services))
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


class PrivateBus:
    """A D-Bus daemon of the test's own, e.g. a stand-in system bus (kind="system") for the login manager:
    give `address` to the shell as DBUS_SYSTEM_BUS_ADDRESS. Nothing of the machine's buses is touched."""

    def __init__(self, folder, kind="system"):
        self.dir = Path(folder) / f"{kind}-bus"
        self.dir.mkdir(parents=True)
        (self.dir / "services").mkdir()
        config = self.dir / "bus.conf"
        config.write_text(_BUS_CONFIG.format(kind=kind, services=self.dir / "services"))
        out = self.dir / "dbus.out"
        with open(out, "wb") as f, open(self.dir / "dbus.log", "ab") as log:
            subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                            "--print-pid=1"], stdout=f, stderr=log, env={"PATH": "/usr/bin:/bin"}, check=True,
                           timeout=15)
        lines = out.read_text().split()
        self.address, self.pid = lines[0], int(lines[1])

    def stop(self):
        kill_tree(self.pid)


class SoundServer:
    """A PulseAudio server of the test's own with a null sink: give `address` to the shell as
    PULSE_SERVER. `streams()` counts the sounds played on it so far (one playback stream each)."""

    def __init__(self, folder):
        self.dir = Path(folder) / "pulse"
        self.dir.mkdir(parents=True)
        self.socket = self.dir / "native"
        self.address = f"unix:{self.socket}"
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.dir), "XDG_RUNTIME_DIR": str(self.dir),
               "XDG_CONFIG_HOME": str(self.dir / "config")}
        self._log = open(self.dir / "pulse.log", "ab")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--log-target=stderr", "--log-level=error", "--enable-memfd=no",
             "-L", "module-null-sink sink_name=null rate=44100 channels=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
            env=env, stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(self.socket.exists, 20, message="the sound server")
        self._events = open(self.dir / "events.log", "wb")
        self.watch = subprocess.Popen(["pactl", "subscribe"], env=dict(env, PULSE_SERVER=self.address),
                                      stdout=self._events, stderr=subprocess.STDOUT, start_new_session=True)
        # Subscribed before anything plays: a change of the sink's own, made until it is reported.
        control = dict(env, PULSE_SERVER=self.address)

        def subscribed():
            subprocess.run(["pactl", "set-sink-mute", "null", "toggle"], env=control, capture_output=True, timeout=20)
            return "Event 'change' on sink" in (self.dir / "events.log").read_text(errors="replace")
        wait_until(subscribed, 20, interval=0.1, message="the sound server's events")

    def streams(self):
        return (self.dir / "events.log").read_text(errors="replace").count("Event 'new' on sink-input")

    def stop(self):
        for proc in (self.watch, self.proc):
            kill_tree(proc.pid, proc)
        self._events.close()
        self._log.close()


class Accessibility:
    """The desktop's accessibility bus (at-spi), as a screen reader uses it: what the shell's windows
    and dialogs say, read from the widgets themselves. Start it before the shell. The shell's widgets
    answer on it at any time; its pages only while a screen reader is announced (`announce`)."""

    def __init__(self, desktop, home):
        import dbus  # only the tests that read the accessibility tree need it

        self._dbus = dbus
        self.log = open(Path(home).parent / "at-spi.log", "ab")
        self.proc = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher"],
                                     env={"DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address,
                                          "DISPLAY": desktop.display, "HOME": str(home), "PATH": "/usr/bin:/bin",
                                          # The bus keeps its status in memory, so a test can announce a screen reader.
                                          "GSETTINGS_BACKEND": "memory"},
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self._session_address = desktop.dbus_address
        session = dbus.bus.BusConnection(desktop.dbus_address)
        try:
            wait_until(lambda: session.name_has_owner("org.a11y.Bus"), 15, message="the accessibility bus")
            address = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"), "org.a11y.Bus").GetAddress()
        finally:
            session.close()
        self.bus = dbus.bus.BusConnection(str(address))

    def announce(self, screen_reader=True):
        """Say on the bus that a screen reader runs (or no longer does), as Orca does when it starts."""
        dbus = self._dbus
        session = dbus.bus.BusConnection(self._session_address)
        try:
            props = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"),
                                   "org.freedesktop.DBus.Properties")
            # The screen reader's own flag first, so that the shell hears of a screen reader at once.
            for name in ("ScreenReaderEnabled", "IsEnabled"):
                props.Set("org.a11y.Status", name, dbus.Boolean(screen_reader))
        finally:
            session.close()

    def _node(self, name, path, depth, into_pages):
        dbus = self._dbus
        obj = self.bus.get_object(name, path)
        acc = dbus.Interface(obj, "org.a11y.atspi.Accessible")
        node = {"role": str(acc.GetRoleName()) or _role_name(int(acc.GetRole())),
                "name": str(dbus.Interface(obj, "org.freedesktop.DBus.Properties")
                            .Get("org.a11y.atspi.Accessible", "Name")),
                "ref": (name, path), "children": []}
        # Web documents are deep, and most tests read only the shell's own widgets.
        if depth < (40 if into_pages else 12) and (into_pages or node["role"] not in _DOCUMENT_ROLES):
            node["children"] = [self._node(n, p, depth + 1, into_pages)
                                for n, p in self._children(acc, obj, into_pages)]
        # A page's text that no object names (WebKit keeps a paragraph's words in its text, not in
        # objects of their own), read as a screen reader reads text.
        if into_pages and not node["name"] and not node["children"] and "org.a11y.atspi.Text" in acc.GetInterfaces():
            node["name"] = str(dbus.Interface(obj, "org.a11y.atspi.Text").GetText(0, -1)).replace("\ufffc", "").strip()
        return node

    def _children(self, acc, obj, into_pages):
        """A node's children. A socket with a page in it (GTK's web view holding WebKit's page, which
        its own process serves) lists none, but gives them one by one, as a screen reader asks; only
        read into_pages, as a page stuck in a script answers nothing."""
        children = acc.GetChildren()
        if children or not into_pages:
            return children
        count = int(self._dbus.Interface(obj, "org.freedesktop.DBus.Properties")
                    .Get("org.a11y.atspi.Accessible", "ChildCount"))
        return [acc.GetChildAtIndex(i) for i in range(count)]

    def tree(self, into_pages=False):
        """Every application on the bus as nested {"role", "name", "ref", "children"}; the pages'
        contents too with into_pages."""
        registry = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        apps = self._dbus.Interface(registry, "org.a11y.atspi.Accessible").GetChildren()
        out = []
        for name, path in apps:
            try:
                out.append(self._node(name, path, 0, into_pages))
            except self._dbus.DBusException:  # an application that went away meanwhile
                continue
        return out

    def page_words(self, app=None):
        """What the app's pages say, as a screen reader reads them (announce() first), joined by spaces;
        the shell's unless `app` names another application."""
        if app is None:
            from harness_shell import accessible_app_name  # the build under test's name for the shell
            app = accessible_app_name()
        said, todo = [], [a for a in self.tree(into_pages=True) if a["name"] == app]
        while todo:
            node = todo.pop()
            if node["role"] in _DOCUMENT_ROLES:
                said += words(node)
            else:
                todo.extend(node["children"])
        return " ".join(said)

    def click(self, shell, role, name):
        """Click the node of `role` and `name` where the bus says it is on screen, as a user does."""
        nodes = wait_until(lambda: self.find(role, name, into_pages=True), 15, message=f"a {role} {name!r}")
        x, y, w, h = self.extents(nodes[0])
        shell.xdotool("mousemove", x + w // 2, y + h // 2, "click", "1")

    def states(self, node):
        """The node's state names ("focused", "showing", …) as AT-SPI numbers them."""
        obj = self.bus.get_object(*node["ref"])
        low, high = self._dbus.Interface(obj, "org.a11y.atspi.Accessible").GetState()
        bits = int(low) | int(high) << 32
        return {name for number, name in _STATES.items() if bits & (1 << number)}

    def attributes(self, node):
        obj = self.bus.get_object(*node["ref"])
        return {str(k): str(v) for k, v in self._dbus.Interface(obj, "org.a11y.atspi.Accessible").GetAttributes().items()}

    def find(self, role, name=None, into_pages=False):
        """Every node of `role` (and `name`) in the tree, depth first."""
        found, todo = [], list(reversed(self.tree(into_pages)))
        while todo:
            node = todo.pop()
            if node["role"] == role and (name is None or node["name"] == name):
                found.append(node)
            todo.extend(reversed(node["children"]))
        return found

    def extents(self, node):
        """(x, y, width, height) of a node on the screen."""
        obj = self.bus.get_object(*node["ref"])
        x, y, w, h = self._dbus.Interface(obj, "org.a11y.atspi.Component").GetExtents(self._dbus.UInt32(0))
        return int(x), int(y), int(w), int(h)

    def stop(self):
        self.bus.close()
        kill_tree(self.proc.pid, self.proc)
        self.log.close()


_STATES = {1: "active", 4: "checked", 8: "enabled", 11: "focusable", 12: "focused", 16: "modal", 23: "selected",
           25: "showing", 30: "visible"}


# A web page's document, as Qt's bridge and as AT-SPI itself name it.
_DOCUMENT_ROLES = ("web document", "document web")


def _role_name(role):
    """AT-SPI's own name of a role number, for objects that give their role by number only (WebKit's)."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi.role_get_name(Atspi.Role(role))


def words(node):
    """What a node and everything in it say, in order (roles that only group say nothing)."""
    out = [node["name"]] if node["name"] else []
    for child in node["children"]:
        out += words(child)
    return out
