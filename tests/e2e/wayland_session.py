"""A Wayland desktop for the end-to-end tests: headless sway with xdg-activation, its IPC to read
which window has the focus, weston-terminal as another application to hold it, and a launcher's
xdg-activation token from the compositor.

sway refuses to run as root, and the tests run as root in CI: it runs as an unprivileged user made
for it, with a runtime folder of its own; the shell (as root) reaches it by the socket's path.
"""
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness_desktop import REPO, _tail, kill_tree, wait_until
from harness_shell import build_file

SWAY_USER = "qm-sway"
TERMINAL_APP_ID = "org.freedesktop.weston.wayland-terminal"
OUTPUT = (1600, 1000)


def token_client_path():
    return build_file("tests/quillmere-test-activation-token", "QUILLMERE_ACTIVATION_TOKEN")


def _system_tool(name):
    """An administration tool by path: a test's PATH may not include the sbin folders."""
    return shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin") or name


def _sway_user():
    """The user sway runs as: the test's own unless that is root, else one made for it."""
    if os.getuid() != 0:
        return None
    try:
        pwd.getpwnam(SWAY_USER)
    except KeyError:
        subprocess.run([_system_tool("useradd"), "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SWAY_USER],
                       check=True, capture_output=True, timeout=30)
    return pwd.getpwnam(SWAY_USER)


class Sway:
    """Headless sway whose valid activation requests move the focus, and whose windows of
    `floating_app_id` float, so that they keep the size they ask for."""

    def __init__(self, floating_app_id):
        self.dir = Path(tempfile.mkdtemp(prefix="qm-sway-"))
        os.chmod(self.dir, 0o755)  # the sway user reads its configuration here
        self.runtime = self.dir / "run"
        self.config = self.dir / "sway.conf"
        self.config.write_text(
            "xwayland disable\n"
            # By default sway only marks a window urgent when it asks to be activated.
            "focus_on_window_activation focus\n"
            f"output HEADLESS-1 resolution {OUTPUT[0]}x{OUTPUT[1]}\n"
            f'for_window [app_id="{floating_app_id}"] floating enable\n')
        self.config.chmod(0o644)
        self.proc = None
        self._terminals = []
        self._log = None

    @property
    def display(self):
        """WAYLAND_DISPLAY for clients of another user: the socket's absolute path."""
        return str(self.runtime / "wayland-1")

    def start(self):
        user = _sway_user()
        self.runtime.mkdir(mode=0o700)
        os.chmod(self.runtime, 0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.dir), "XDG_RUNTIME_DIR": str(self.runtime),
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        command = ["sway", "-c", str(self.config)]
        if user is not None:
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            command = [_system_tool("runuser"), "-u", user.pw_name, "--", "env", *[f"{k}={v}" for k, v in env.items()], *command]
        self._log = open(self.dir / "sway.log", "wb")
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, start_new_session=True)

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"sway exited ({self.proc.returncode}):\n{_tail(self.dir / 'sway.log', 40)}")
            return os.path.exists(self.display) and self._ipc_socket()
        wait_until(ready, 20, message="sway's sockets")
        return self

    def _ipc_socket(self):
        found = sorted(self.runtime.glob("sway-ipc.*.sock"))
        return str(found[0]) if found else None

    def msg(self, *args):
        out = subprocess.run(["swaymsg", "-s", self._ipc_socket(), "-r", *args], capture_output=True, text=True,
                             timeout=10)
        if out.returncode != 0:
            raise AssertionError(f"swaymsg {args}: {out.stdout}{out.stderr}")
        return json.loads(out.stdout) if out.stdout.strip() else None

    def views(self):
        """Every window: app_id, title, focused, urgent, pid, rect (with decorations), window_rect."""
        found, todo = [], [self.msg("-t", "get_tree")]
        while todo:
            node = todo.pop()
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append({"app_id": node.get("app_id"), "title": node.get("name"),
                              "focused": node.get("focused"), "urgent": node.get("urgent"),
                              "pid": node.get("pid"), "rect": node.get("rect"),
                              "window_rect": node.get("window_rect")})
            todo.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def view(self, app_id):
        return next((v for v in self.views() if v["app_id"] == app_id), None)

    def focused(self):
        return next((v["app_id"] for v in self.views() if v["focused"]), None)

    def client_env(self, env):
        """`env` (a shell's) made a Wayland client's of this sway, with no X display to fall back to."""
        out = {k: v for k, v in env.items() if k != "DISPLAY"}
        out.update(WAYLAND_DISPLAY=self.display, QT_QPA_PLATFORM="wayland")
        return out

    def start_terminal(self, env):
        """weston-terminal, another application; returns once it has the focus."""
        log = open(self.dir / f"terminal-{len(self._terminals) + 1}.log", "wb")
        proc = subprocess.Popen(["weston-terminal", "--shell=/bin/sh"], env=self.client_env(env),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        self._terminals.append((proc, log))
        wait_until(lambda: self.focused() == TERMINAL_APP_ID, 15, message="weston-terminal in front")
        return proc

    def give_focus(self, app_id):
        self.msg(f'[app_id="{app_id}"] focus')
        wait_until(lambda: self.focused() == app_id, 10, message=f"{app_id} in front")

    def token(self, env):
        """A fresh xdg-activation token, as a launcher asks the compositor for one."""
        out = subprocess.run([str(token_client_path())], env=self.client_env(env), capture_output=True, text=True,
                             timeout=10)
        assert out.returncode == 0 and out.stdout.strip(), f"no token: {out.stderr}"
        return out.stdout.strip()

    def close_terminals(self):
        for proc, log in self._terminals:
            kill_tree(proc.pid, proc)
            log.close()
        self._terminals.clear()

    def failure_report(self):
        return [("sway windows", json.dumps(self.views(), indent=1) if self.proc and self.proc.poll() is None
                 else "(sway not running)"),
                ("sway log", _tail(self.dir / "sway.log", 60))]

    def stop(self):
        self.close_terminals()
        if self.proc:
            kill_tree(self.proc.pid, self.proc)
        if self._log:
            self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def sway_missing_reason():
    missing = [tool for tool in ("sway", "swaymsg", "weston-terminal") if not shutil.which(tool)]
    return f"not installed: {', '.join(missing)} (scripts/install-deps.sh)" if missing else None


def settle(seconds=0.5):
    """Time for a request the test expects to have no effect to show that it had none."""
    time.sleep(seconds)
