"""The shell on a Wayland desktop (headless sway): the window comes forward for every way of
bringing it back that carries an activation token (a second launch, a notification click, the
tray), a launch without one still opens its route, and the compositor knows the window by the
desktop entry's id. The private bus, the isolated user folders and the demo dashboard are the
X11 suites' own."""
import json

import dbus
import pytest

from harness_desktop import _LIVE, REPO, wait_until
from harness_shell import Shell
from test_notifications import SERVER, invoke, server  # noqa: F401  (server: a fixture)
from test_tray import TrayItem, watcher  # noqa: F401  (watcher: a fixture)
from wayland_session import TERMINAL_APP_ID, Sway, settle, sway_missing_reason

IDENT = "com.orvane.quillmere.desktop"
ENTRY = REPO / "packaging" / "linux" / f"{IDENT}.desktop"


@pytest.fixture(scope="module")
def sway():
    reason = sway_missing_reason()
    if reason:
        pytest.skip(f"Wayland tests need headless sway: {reason}")
    s = Sway(floating_app_id=IDENT).start()
    yield s
    s.stop()


@pytest.fixture
def wl_shell(shell_binary, shell_env, sway):
    """The shell as a Wayland client of `sway`; other applications closed again after the test."""
    shell_env.env = sway.client_env(shell_env.env)
    _LIVE.append(sway)  # its windows and log go into a failure's report
    s = Shell(shell_env, [str(shell_binary)])
    yield s
    s.cleanup()
    sway.close_terminals()


def started(shell, dashboard, *args):
    """Started on the start page, which hands over to the dashboard once it answers."""
    mark = dashboard.mark()
    shell.start(*args)
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=30)
    # Past the shell's own end of the load, which announces permission and push.
    dashboard.wait_for(kind="event", name="quillmere:push", after=mark, timeout=15)


def shell_views(sway, shell):
    return [v for v in sway.views() if v["pid"] == shell.pid]


def wait_shown(sway, shell):
    return wait_until(lambda: next(iter(shell_views(sway, shell)), None), 30, message="the shell's window")


@pytest.mark.not_on_webkit_yet("Wayland")
def test_app_id_is_the_desktop_entry_id(wl_shell, dashboard, sway):
    started(wl_shell, dashboard)
    main = wait_shown(sway, wl_shell)
    # Docks match a window to the entry whose file name, less ".desktop", is its app id.
    assert ENTRY.is_file()
    assert main["app_id"] == ENTRY.name[:-len(".desktop")] == IDENT
    assert main["title"].startswith("Quillmere")

    # The print window and its dialog belong to the same application.
    assert invoke(dashboard, "print_html", {"html": "<h1>Invoice 7</h1>", "title": "Invoice 7"}) is None
    views = wait_until(lambda: (lambda v: v if len(v) >= 2 else None)(shell_views(sway, wl_shell)), 15,
                       message="the print window")
    assert {v["app_id"] for v in views} == {IDENT}, views


@pytest.mark.not_on_webkit_yet("Wayland")
def test_a_second_launch_with_a_token_comes_forward(wl_shell, dashboard, sway):
    started(wl_shell, dashboard)
    wait_shown(sway, wl_shell)
    sway.start_terminal(wl_shell.env.env)
    assert sway.focused() == TERMINAL_APP_ID

    mark = dashboard.mark()
    token = sway.token(wl_shell.env.env)
    rc, _ = wl_shell.launch_second("quillmere://inbox/5", env={"XDG_ACTIVATION_TOKEN": token})
    assert rc == 0, wl_shell.second_output()
    dashboard.wait_for(kind="route", path="/inbox/5", after=mark, timeout=10)
    wait_until(lambda: sway.focused() == IDENT, 10, message="the shell's window in front")

    # A plain second launch, from a launcher that gives a token too.
    sway.give_focus(TERMINAL_APP_ID)
    token = sway.token(wl_shell.env.env)
    assert wl_shell.launch_second(env={"XDG_ACTIVATION_TOKEN": token})[0] == 0
    wait_until(lambda: sway.focused() == IDENT, 10, message="the shell's window in front again")


@pytest.mark.not_on_webkit_yet("Wayland")
def test_a_launch_without_a_token_still_opens_its_route(wl_shell, dashboard, sway):
    started(wl_shell, dashboard)
    wait_shown(sway, wl_shell)
    sway.start_terminal(wl_shell.env.env)

    mark = dashboard.mark()
    rc, _ = wl_shell.launch_second("quillmere://inbox/6")
    assert rc == 0, wl_shell.second_output()
    dashboard.wait_for(kind="route", path="/inbox/6", after=mark, timeout=10)
    # The compositor keeps the focus where the user left it: a token is what moves it.
    settle(1)
    assert sway.focused() == TERMINAL_APP_ID

    # A command launch with a token leaves the window where it is and keeps the token unspent.
    token = sway.token(wl_shell.env.env)
    assert wl_shell.launch_second("--test-badge=2", env={"XDG_ACTIVATION_TOKEN": token})[0] == 0
    settle(1)
    assert sway.focused() == TERMINAL_APP_ID


@pytest.mark.not_on_webkit_yet("Wayland")
def test_a_notification_click_comes_forward_with_the_servers_token(wl_shell, dashboard, sway, server):
    started(wl_shell, dashboard)
    wait_shown(sway, wl_shell)
    sway.start_terminal(wl_shell.env.env)
    assert invoke(dashboard, "notify", {"title": "Anna", "body": "Hi", "url": "/inbox/7"}) is True
    assert invoke(dashboard, "notify", {"title": "Ben", "body": "Yo", "url": "/inbox/8"}) is True
    anna, ben = server.wait_count(2)

    # A token for another notification is not this click's.
    mark = dashboard.mark()
    server.mock.EmitSignal(SERVER, "ActivationToken", "us", [dbus.UInt32(ben["id"]), sway.token(wl_shell.env.env)])
    server.click(anna["id"])
    dashboard.wait_for(kind="route", path="/inbox/7", after=mark, timeout=10)
    settle(1)
    assert sway.focused() == TERMINAL_APP_ID

    # The server's token for the clicked one, sent before the click as a server does.
    mark = dashboard.mark()
    server.mock.EmitSignal(SERVER, "ActivationToken", "us", [dbus.UInt32(ben["id"]), sway.token(wl_shell.env.env)])
    server.click(ben["id"])
    dashboard.wait_for(kind="route", path="/inbox/8", after=mark, timeout=10)
    wait_until(lambda: sway.focused() == IDENT, 10, message="the shell's window in front")


@pytest.mark.not_on_webkit_yet("Wayland")
def test_the_tray_comes_forward_with_the_hosts_token(wl_shell, dashboard, sway, watcher):
    started(wl_shell, dashboard)
    wait_shown(sway, wl_shell)
    tray = TrayItem(watcher.bus, watcher.item_service())

    # A host hands its token before Activate (a click on the icon) and before a menu event.
    for bring_back in (tray.activate, lambda: tray.click("Open Quillmere")):
        sway.start_terminal(wl_shell.env.env)
        tray.obj.ProvideXdgActivationToken(sway.token(wl_shell.env.env), dbus_interface="org.kde.StatusNotifierItem")
        bring_back()
        wait_until(lambda: sway.focused() == IDENT, 10, message="the shell's window in front")
        sway.close_terminals()

    # Taken once: a click without a new token finds none left over.
    sway.start_terminal(wl_shell.env.env)
    tray.obj.ProvideXdgActivationToken(sway.token(wl_shell.env.env), dbus_interface="org.kde.StatusNotifierItem")
    tray.activate()
    wait_until(lambda: sway.focused() == IDENT, 10, message="the shell's window in front")
    sway.give_focus(TERMINAL_APP_ID)
    tray.activate()
    settle(1)
    assert sway.focused() == TERMINAL_APP_ID


@pytest.mark.not_on_webkit_yet("Wayland")
def test_the_window_comes_back_at_its_stored_size(wl_shell, dashboard, sway):
    state = wl_shell.env.config_home / IDENT / ".window-state.json"
    state.parent.mkdir(parents=True)
    # Wayland gives clients no position: one stored is never asked for.
    state.write_text(json.dumps({"main": {"x": 40, "y": 30, "width": 1240, "height": 820,
                                          "maximized": False, "fullscreen": False}}))
    started(wl_shell, dashboard)

    def size():
        rect = wait_shown(sway, wl_shell)["window_rect"]
        return rect["width"], rect["height"]
    wait_until(lambda: size() == (1240, 820), 10, message="the stored size")

    wl_shell.terminate()
    saved = json.loads(state.read_text())["main"]
    assert (saved["width"], saved["height"]) == (1240, 820)
    assert saved["maximized"] is False
