"""The first load goes straight to the dashboard. The start page comes in only when that load
fails or has no answer in time, and then waits, retries and hands over as it always has."""
import asyncio
import re
import socket
import time

import pytest
from aiohttp import web

from harness_dashboard import Dashboard, demo_server
from harness_shell import Shell, build_file

START_PAGE_LINE = r"WARN\s+quillmere_desktop_lib::window: http://127\.0\.0\.1:8765/ {} showing the start page until " \
                  r"the dashboard answers"
PLAIN_NAME = "qm-plain.test"  # mapped to loopback by tests/e2e/own_loopback.sh


def recorded_dashboard(delay_document_s=0.0):
    """The demo dashboard, with the path of every request it got (the document answered
    `delay_document_s` late)."""
    paths = []

    @web.middleware
    async def record(request, handler):
        if not request.path.startswith("/__"):  # the test hooks' own traffic
            paths.append(request.path_qs)
        if request.path == "/" and delay_document_s:
            await asyncio.sleep(delay_document_s)
        return await handler(request)

    app = demo_server.make_app(test_hooks=True, message_interval=None)
    app.middlewares.insert(0, record)
    dashboard = Dashboard(app).start()
    # The harness's own request to see that it is up; a check the shell sent meanwhile stays.
    if "/v1/me" in paths:
        paths.remove("/v1/me")
    return dashboard, paths


@pytest.mark.parametrize("delay", [0.0, 1.5], ids=["at once", "within the wait"])
def test_a_dashboard_that_answers_opens_without_the_start_page(shell, delay):
    dashboard, paths = recorded_dashboard(delay)
    try:
        shell.start()
        load = dashboard.wait_for(kind="load", frame="top", timeout=25)
        assert load["href"] == "http://127.0.0.1:8765/"
        # The dashboard's own document came first, and no reachability check was made.
        assert paths[0] == "/", paths
        assert not [p for p in paths if "desktop-check" in p], paths
        assert shell.wait_window()
        assert "showing the start page" not in shell.log_text()
    finally:
        dashboard.stop()


def test_a_dashboard_that_never_answers_hands_the_wait_to_the_start_page(shell):
    # Connections are taken by the kernel and never answered.
    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(("127.0.0.1", 8765))
    silent.listen(16)
    try:
        started = time.monotonic()
        shell.start()
        shell.wait_window()
        shell.wait_log(START_PAGE_LINE.format(r"has not answered within 3 s:"), timeout=10)
        assert time.monotonic() - started >= 3
    finally:
        silent.close()
    # The start page retries and hands over once the dashboard answers.
    dashboard, paths = recorded_dashboard()
    try:
        load = dashboard.wait_for(kind="load", frame="top", timeout=30)
        assert load["href"] == "http://127.0.0.1:8765/"
        assert [p for p in paths if "desktop-check" in p], paths
    finally:
        dashboard.stop()


def test_a_first_launch_with_a_deep_link_lands_on_its_route(shell):
    dashboard, paths = recorded_dashboard()
    try:
        shell.start("quillmere://inbox/42")
        dashboard.wait_for(kind="route", path="/inbox/42", timeout=25)
        assert not [p for p in paths if "desktop-check" in p], paths
    finally:
        dashboard.stop()


def test_a_hidden_start_loads_the_dashboard_and_shows_nothing(shell):
    dashboard, _ = recorded_dashboard()
    try:
        shell.start(hidden=True)
        load = dashboard.wait_for(kind="load", frame="top", timeout=25)
        assert load["href"] == "http://127.0.0.1:8765/"
        # Past the first-answer wait, which must not bring anything up either.
        time.sleep(3.5)
        assert shell.find_window() is None or not shell.is_viewable()
        assert dashboard.run_js("return document.visibilityState;") == "hidden"
        assert "showing the start page" not in shell.log_text()
    finally:
        dashboard.stop()


def test_a_plain_http_dashboard_under_a_host_name_is_checked_from_the_start_page(shell_env):
    """A dashboard on plain http under a name, not a loopback address (which both engines trust as
    they trust https), as development servers on the local network are: the start page's own
    check reaches it, no mixed-content rule holds it back, and the dashboard opens."""
    try:
        socket.gethostbyname(PLAIN_NAME)
    except OSError:
        pytest.skip(f"{PLAIN_NAME} is not mapped to loopback here (tests/e2e/own_loopback.sh maps it)")
    binary = build_file("tests/quillmere-desktop-plain-name-test", "QUILLMERE_PLAIN_NAME_TEST_BIN")
    if not binary.is_file():
        pytest.skip(f"not built: {binary}")
    shell = Shell(shell_env, [str(binary)])
    shell.start()
    shell.wait_window()
    shell.wait_log(START_PAGE_LINE.replace(r"127\.0\.0\.1", re.escape(PLAIN_NAME)).format("could not be loaded:"),
                   timeout=15)
    checks = []  # the user agent of each check

    @web.middleware
    async def record(request, handler):
        if "desktop-check" in request.query:
            checks.append(request.headers.get("User-Agent", ""))
        return await handler(request)

    app = demo_server.make_app(test_hooks=True, message_interval=None)
    app.middlewares.insert(0, record)
    dashboard = Dashboard(app).start()
    try:
        load = dashboard.wait_for(kind="load", frame="top", timeout=30)
        assert load["href"] == f"http://{PLAIN_NAME}:8765/"
        # The page's own fetch, not only the shell's check (which says it is the shell).
        assert [agent for agent in checks if not agent.startswith("Quillmere-Desktop/")], checks
    finally:
        dashboard.stop()
