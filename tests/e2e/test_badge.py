"""The launcher badge on the real binary: com.canonical.Unity.LauncherEntry Update signals on the
session bus follow the page's set_badge and the --test-badge switch."""
import re
import subprocess

import pytest

from quillmere_harness import wait_until

URI = "application://com.orvane.quillmere.desktop.desktop"


class LauncherSignals:
    """Every LauncherEntry signal on the bus, as (uri, count, count-visible)."""

    def __init__(self, desktop, log_dir):
        self.path = log_dir / "launcher-signals.txt"
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", desktop.dbus_address,
             "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
            stdout=self.out, stderr=subprocess.STDOUT)

    def updates(self):
        text = self.path.read_text(errors="replace")
        out = []
        for block in text.split("\nsignal ")[1:]:
            uri = re.search(r'^\s+string "([^"]*)"', block, re.M)
            count = re.search(r'string "count"\s+variant\s+int64 (\d+)', block)
            visible = re.search(r'string "count-visible"\s+variant\s+boolean (true|false)', block)
            if uri and count and visible:
                out.append((uri.group(1), int(count.group(1)), visible.group(1) == "true"))
        return out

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
