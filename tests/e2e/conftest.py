"""End-to-end harness: runs the real shell binary in a private X session against the demo dashboard.

Session: `desktop` (Xvfb + openbox + private D-Bus session bus).
Per test: `shell_env` (isolated HOME/XDG dirs, recording $BROWSER), `dashboard` (demo server with
test hooks on 127.0.0.1:8765/8766), `shell` (the binary; skipped when it is not built).
`--shell-build=<build folder or binary>` picks the build under test (default: the worktree's build/).
The classes behind them live in harness_desktop.py (Desktop, process helpers), harness_dashboard.py
(Dashboard, origins) and harness_shell.py (ShellEnv, Shell).
"""
import json
import os
from pathlib import Path

import pytest

from harness_dashboard import Dashboard, demo_server
from harness_desktop import _LIVE, Desktop
from harness_shell import Shell, ShellEnv, build_file, shell_binary_path, shell_engine, use_build, x11_socket_file_needed


def pytest_addoption(parser):
    parser.addoption("--shell-build", metavar="PATH",
                     help="the build under test: its folder or its quillmere-desktop binary, with the test builds "
                          "beside it in tests/ (default: build/ of this worktree, or QUILLMERE_BIN and its kin)")
    parser.addoption("--shard", metavar="K/N", type=_shard,
                     help="run only the K-th of N equal parts of the selected tests (1 ≤ K ≤ N), for N runs side by "
                          "side, each in a network namespace of its own (tests/e2e/own_loopback.sh)")


def pytest_configure(config):
    if config.getoption("--shell-build"):
        use_build(config.getoption("--shell-build"))
    config.addinivalue_line("markers", "slow: waits out the shell's real intervals (minutes); `-m slow` runs them")
    config.addinivalue_line("markers", "smoke: the quick end-to-end set (start, notification, tray, deep link, "
                                       "start page, update check); `-m smoke` runs it")
    config.addinivalue_line("markers", "not_on_webkit_yet(what): a behaviour the WebKitGTK build does not have yet "
                                       "(`what` says what is missing there); skipped when that build is under test")


def _shard(text):
    k, _, n = text.partition("/")
    if not (k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
        raise pytest.UsageError(f"--shard takes K/N with 1 <= K <= N, not {text!r}")
    return int(k), int(n)


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    _skip_what_webkit_lacks(items)
    _keep_the_shard(config, items)


def _skip_what_webkit_lacks(items):
    """The behaviours the WebKitGTK build does not have yet are skipped on it, saying what is missing."""
    marked = [(item, item.get_closest_marker("not_on_webkit_yet")) for item in items]
    for item, mark in marked:
        if mark is not None and (len(mark.args) != 1 or not str(mark.args[0]).strip()):
            raise pytest.UsageError(f"{item.nodeid}: not_on_webkit_yet takes one text saying what is missing")
    if not any(mark for _, mark in marked) or shell_engine() != "webkit":
        return
    for item, mark in marked:
        if mark is not None:
            item.add_marker(pytest.mark.skip(reason=f"not on the WebKitGTK build yet: {mark.args[0]}"))


def _keep_the_shard(config, items):
    """After the markers have chosen: every N-th test from the K-th on, so each part gets a share of
    every file (the long files would otherwise load one part)."""
    if not config.getoption("--shard"):
        return
    k, n = config.getoption("--shard")
    kept = [item for i, item in enumerate(items) if i % n == k - 1]
    config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k - 1])
    items[:] = kept


@pytest.fixture(scope="session")
def desktop():
    d = Desktop(x11_socket_file=x11_socket_file_needed())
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


# --- the shell's intervals: the scaled build and the slow set ---------------------------------

# What a user's build waits out (src/ports/timings.h), by the configuration's names: the slow
# tests check these end to end. The fast build (quillmere-desktop-fast-test) shortens those of
# fast_timings.json and keeps the rest.
PRODUCTION_TIMINGS = {
    "firstAnswerWaitMs": 3000, "startPageRetryMs": 5000, "startPageRetryMaxMs": 30000, "startPageCheckMs": 8000,
    "retryAfterCapMs": 120000, "pingIntervalMs": 5000, "wakeAnswerMs": 3000, "rendererLossWindowMs": 60000,
    "rendererWaitsMs": [3000, 10000, 30000], "firstUpdateCheckMs": 15000, "downloadStallMs": 60000,
    "installAnnounceDelayMs": 8000,
}
FAST_TIMINGS = dict(PRODUCTION_TIMINGS, **json.loads((Path(__file__).parent / "fast_timings.json").read_text()))
FAST_TEST_BIN = "tests/quillmere-desktop-fast-test"  # beside the build under test, so --shell-build picks it too

# For a test that waits out an interval: it runs on the fast build, and once more on the real one
# in the slow set. Tests read the intervals from the `timings` fixture.
FAST_AND_REAL = pytest.mark.parametrize(
    "timing_build", ["fast", pytest.param("real", marks=pytest.mark.slow)], indirect=True)
# For a test whose measure needs the real pauses (what happens between two of them).
REAL_ONLY = pytest.mark.parametrize("timing_build", ["real"], indirect=True)


@pytest.fixture
def timing_build(request):
    """"fast" (the default for the tests that take it) or "real"."""
    return getattr(request, "param", "fast")


@pytest.fixture
def timed_shell_binary(timing_build):
    """The build `timing_build` names; a module overrides `shell_binary` with it."""
    if timing_build == "real":
        path, variable = shell_binary_path(), "QUILLMERE_BIN"
    else:
        variable = "QUILLMERE_FAST_TEST_BIN"
        path = build_file(FAST_TEST_BIN, variable)
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.skip(f"shell binary not built ({path}; set {variable})")
    return path


@pytest.fixture
def timed_shell(timed_shell_binary, shell_env):
    """The shell on the build `timing_build` names, for a test in a module that keeps `shell_binary`."""
    s = Shell(shell_env, [str(timed_shell_binary)])
    yield s
    s.cleanup()


@pytest.fixture
def timings(timing_build):
    """The intervals of the shell under test, in milliseconds."""
    return FAST_TIMINGS if timing_build == "fast" else PRODUCTION_TIMINGS
