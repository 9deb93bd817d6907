"""Orca, the desktop's screen reader, with the real binary: started in the private session before the
shell, it is what turns the shell's page accessibility on, and it speaks the dashboard's heading once
the page moves the keyboard there (as a single-page app does to announce a new view).

Orca runs without audio: what it says is read from its debug output ("SPEECH OUTPUT: '…'"), which
it writes whether or not a speech server answers. It gets none here, so that no speech-dispatcher
daemon outlives the test.
"""
import os
import pty
import re
import subprocess
import termios
import threading
from pathlib import Path

import pytest

from harness_desktop import _LIVE, Accessibility, _tail, kill_tree, wait_until

ORCA = Path("/usr/bin/orca")
NAMESPACE = ["unshare", "--pid", "--mount-proc", "--kill-child"]
# Orca says it is on the bus's IsEnabled only; the shell reads that as some assistive technology.
ON = (r"INFO\s+quillmere_desktop_lib::accessibility: page accessibility on: "
      r"(a screen reader|assistive technology) is running$")
HEADING = "const h = document.querySelector('h1');"
FOCUS_HEADING = HEADING + " h.tabIndex = -1; h.blur(); h.focus(); return document.activeElement === h;"


class Orca:
    """Orca in the test's session, what it says collected from its debug output.

    Orca opens its debug file with Python's default buffering, so a plain file would get its lines
    in 8 KiB blocks, and only after Orca wrote that much. A terminal is written line by line: the
    debug file is /dev/stdout, and stdout is a pseudo-terminal whose lines are copied to `debug`.
    Orca refuses to start while any other process of this user is called orca (the machine may run
    another test's), so it gets a process namespace of its own, which it also cannot leave behind.
    """

    def __init__(self, shell_env):
        self.debug = shell_env.root / "orca-debug.out"
        env = dict(shell_env.env,
                   # Settings in memory: nothing reaches the machine's dconf.
                   GSETTINGS_BACKEND="memory",
                   # No speech-dispatcher: the client library would spawn a daemon outside Orca's tree.
                   SPEECHD_ADDRESS=f"unix_socket:{shell_env.root / 'speechd.sock'}",
                   SPEECHD_CMD=str(shell_env.root / "speech-dispatcher-absent"))
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST  # "\n" stays "\n"
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self._out = open(self.debug, "wb")
        self.proc = subprocess.Popen(
            NAMESPACE + [str(ORCA), "--debug-file=/dev/stdout"],
            env=env, cwd=shell_env.home, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
            start_new_session=True)
        os.close(slave)
        self._master = master
        self._pump = threading.Thread(target=self._copy, name="orca-debug", daemon=True)
        self._pump.start()
        _LIVE.append(self)

    def _copy(self):
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # EIO: every writer is gone
                break
            if not chunk:
                break
            self._out.write(chunk)
            self._out.flush()

    def text(self):
        return self.debug.read_text(errors="replace")

    def said(self):
        """Everything Orca has spoken so far, one entry per utterance."""
        # "SPEECH OUTPUT: 'text'", then maybe " voice=…" and the voice's settings ("{…}").
        return re.findall(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?\s*(?:\{.*\})?$", self.text(), re.M)

    def wait_said(self, pattern, timeout, since=0, message=None):
        """Wait until an utterance after the first `since` ones matches regex pattern; return it."""
        rx = re.compile(pattern)

        def find():
            found = next((s for s in self.said()[since:] if rx.search(s)), None)
            if found is None and self.proc.poll() is not None:
                raise AssertionError(f"Orca exited ({self.proc.returncode}):\n{_tail(self.debug, 40)}")
            return found
        try:
            return wait_until(find, timeout, interval=0.1, message=message or f"Orca to say {pattern!r}")
        except AssertionError as exc:
            raise AssertionError(f"{exc}; it said {self.said()[since:]}") from None

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self._pump.join(5)
        if not self._pump.is_alive():
            os.close(self._master)
            self._out.close()

    def failure_report(self):
        return [("Orca said", "\n".join(self.said()) or "(nothing)"),
                ("Orca debug output", _tail(self.debug, 80))]


@pytest.fixture
def orca(desktop, shell_env):
    """The accessibility bus and Orca on it, both before the shell."""
    if not ORCA.is_file():
        pytest.skip(f"Orca is not installed ({ORCA})")
    # Inside a chroot or an unprivileged container the process namespace cannot be made ("cannot
    # change root filesystem propagation"), and without it Orca cannot be started safely.
    probe = subprocess.run(NAMESPACE + ["true"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        pytest.skip(f"no process namespace for Orca here: {probe.stderr.strip() or probe.returncode}")
    a11y = Accessibility(desktop, shell_env.home)
    reader = None
    try:
        reader = Orca(shell_env)
        # Its first words once it listens to the applications on the bus.
        reader.wait_said(r"^Screen reader on\.?$", 60, message="Orca to start")
        yield reader
    finally:
        if reader is not None:
            reader.stop()
        a11y.stop()


@pytest.mark.not_on_webkit_yet("Orca reading the page")
def test_orca_reads_the_dashboards_heading(orca, shell, dashboard):
    mark = dashboard.mark()
    before_start = len(orca.said())
    shell.start()
    # Nobody announced anything but Orca itself.
    shell.wait_log(ON, timeout=30)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=30)
    wait_until(lambda: dashboard.run_js(HEADING + " return h && h.textContent;") == "Inbox", 15,
               message="the inbox's heading on the page")
    window = shell.wait_window()

    # The shell's window in front (the window manager may have put it there already): Orca follows it.
    shell.xdotool("windowactivate", "--sync", str(window.id))
    orca.wait_said(r"\bQuillmere\b.* frame\.?$", 20, since=before_start, message="Orca to speak of the shell's window")

    # The page moves the keyboard to its heading: Orca reads it from the shell's page, by name and role.
    since = len(orca.said())

    def heading_read():
        assert dashboard.run_js(FOCUS_HEADING), "the heading of the inbox did not take the keyboard"
        try:
            return orca.wait_said(r"^Inbox heading( level 1)?\.?$", 5, since=since)
        except AssertionError:
            if orca.proc.poll() is not None:
                raise
            return None
    wait_until(heading_read, 30, interval=0, message="Orca to read the heading")
