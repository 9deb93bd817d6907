"""The launcher badge on the real binary: com.canonical.Unity.LauncherEntry Update signals on the
session bus follow the page's set_badge and the --test-badge switch."""
import re
import subprocess

import pytest

from harness_desktop import wait_until

URI = "application://com.orvane.quillmere.desktop.desktop"


class LauncherSignals:
    """Every LauncherEntry Update signal on the bus, as seen by dbus-monitor."""

    def __init__(self, desktop, log_dir):
        self.path = log_dir / "launcher-signals.txt"
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", desktop.dbus_address,
             "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
            stdout=self.out, stderr=subprocess.STDOUT)

    def signals(self):
        """Each signal's properties as a dict, the entry's URI under "uri"."""
        out = []
        for block in re.split(r"^signal ", self.path.read_text(errors="replace"), flags=re.M):
            if "member=Update" not in block:
                continue
            uri = re.search(r'^\s+string "([^"]*)"', block, re.M)
            props = {"uri": uri.group(1) if uri else None}
            for key, kind, value in re.findall(r'string "([^"]*)"\s+variant\s+(\w+) (\S+)', block):
                props[key] = (value == "true" if kind == "boolean" else float(value) if kind == "double"
                              else int(value) if kind.startswith(("int", "uint")) else value)
            out.append(props)
        return out

    def updates(self):
        """(uri, count, count-visible) of each signal that carries the count."""
        return [(s["uri"], s["count"], s["count-visible"]) for s in self.signals()
                if "count" in s and "count-visible" in s]

    def progress(self, since=0):
        """(progress, progress-visible) of each signal after the first `since` that carries them."""
        return [(s.get("progress"), s["progress-visible"]) for s in self.signals()[since:] if "progress-visible" in s]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.out.close()


@pytest.fixture
def launcher(desktop, shell_env):
    signals = LauncherSignals(desktop, shell_env.root)
    yield signals
    signals.stop()


def test_badge_follows_the_page_and_the_test_switch(shell, dashboard, launcher):
    shell.start(hidden=True)
    dashboard.wait_for(kind="load", frame="top", timeout=25)
    # The demo page reports its seed inbox as soon as it has loaded.
    first = wait_until(launcher.updates, 15, message="the page's first badge")[0]
    assert first[0] == URI and first[1] > 0 and first[2] is True

    for value, expected in [("0", (URI, 0, False)), ("2,1", (URI, 3, True)), ("0,0", (URI, 0, False))]:
        seen = len(launcher.updates())
        assert shell.launch_second(f"--test-badge={value}")[0] == 0
        wait_until(lambda: len(launcher.updates()) > seen, 10, message=f"the badge after --test-badge={value}")
        assert launcher.updates()[-1] == expected

    seen = len(launcher.updates())
    shell.launch_second("--test-badge=1,2,3")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::links: --test-badge: expected <count> or <needsHuman>,<waiting>, "
                   r"got 1,2,3")
    assert len(launcher.updates()) == seen
    assert not shell.is_viewable(), "a command launch leaves the window as it was"
