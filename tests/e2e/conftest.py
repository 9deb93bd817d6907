"""End-to-end harness: runs the real shell binary in a private X session against the demo dashboard.

Session: `desktop` (Xvfb + openbox + private D-Bus session bus).
Per test: `shell_env` (isolated HOME/XDG dirs, recording $BROWSER), `dashboard` (demo server with
test hooks on 127.0.0.1:8765/8766), `shell` (the binary; skipped when it is not built).
`--shell-build=<build folder or binary>` picks the build under test (default: the worktree's build/).
The classes behind them live in harness_desktop.py (Desktop, process helpers), harness_dashboard.py
(Dashboard, origins) and harness_shell.py (ShellEnv, Shell).
"""
import os

import pytest

from harness_dashboard import Dashboard, demo_server
from harness_desktop import _LIVE, Desktop
from harness_shell import Shell, ShellEnv, shell_binary_path, use_build


def pytest_addoption(parser):
    parser.addoption("--shell-build", metavar="PATH",
                     help="the build under test: its folder or its quillmere-desktop binary, with the test builds "
                          "beside it in tests/ (default: build/ of this worktree, or QUILLMERE_BIN and its kin)")


def pytest_configure(config):
    if config.getoption("--shell-build"):
        use_build(config.getoption("--shell-build"))


@pytest.fixture(scope="session")
def desktop():
    d = Desktop()
    try:
        yield d.start()
    finally:
        d.stop()


@pytest.fixture
def shell_env(desktop, request):
    env = ShellEnv(desktop)
    yield env
    env.cleanup(keep=_failed(request.node))


@pytest.fixture
def dashboard_app():
    """The app the `dashboard` fixture serves. Override it (taking it as an argument) to add routes."""
    return demo_server.make_app(test_hooks=True, message_interval=None)


@pytest.fixture
def dashboard(dashboard_app):
    d = Dashboard(dashboard_app).start()
    yield d
    d.stop()


@pytest.fixture(scope="session")
def shell_binary():
    path = shell_binary_path()
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.skip(f"shell binary not built ({path}; see --shell-build)")
    return path


@pytest.fixture
def shell(shell_binary, shell_env):
    s = Shell(shell_env, [str(shell_binary)])
    yield s
    s.cleanup()


# --- cleanup and failure reports -------------------------------------------------------------

def _failed(item):
    return any(getattr(item, f"rep_{when}", None) is not None and getattr(item, f"rep_{when}").failed
               for when in ("setup", "call"))


@pytest.fixture(autouse=True)
def _reap_leftovers(request):
    """Whatever a test created by hand (a second Shell, a ShellEnv, a Dashboard) is cleaned up after it too."""
    _LIVE.clear()
    yield
    for obj in reversed(_LIVE):
        if isinstance(obj, Shell):
            obj.cleanup()
        elif isinstance(obj, Dashboard):
            obj.stop()
        elif isinstance(obj, ShellEnv) and obj.root.exists() and not obj.kept:
            obj.cleanup(keep=_failed(request.node))
    _LIVE.clear()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)
    if report.when == "call" and report.failed:
        for obj in list(_LIVE):
            for title, text in obj.failure_report():
                report.sections.append((title, text))
