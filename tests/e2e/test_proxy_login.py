"""Proxy logins on the real binary: a local proxy asking for Basic authentication (harness_proxy.py)
stands between the shell and the demo dashboard and release service, named by the environment's
http_proxy/https_proxy. `no_proxy=<-loopback>` lifts the engine's own bypass of loopback
addresses, where the dashboard and the release service listen."""
import subprocess
import time

import pytest

from harness_desktop import PrivateBus, kill_tree, wait_until
from harness_proxy import Proxy
from harness_shell import Shell
from test_accessibility import a11y  # noqa: F401  (a fixture)
from test_updates import release, release_binary  # noqa: F401  (fixtures)

IDENT = "com.orvane.quillmere.desktop"
REALM = "Quillmere Test Proxy"
USER = "agent"
PASSWORD = "Pr0xy-Pa55word"
ASKS = r"INFO\s+quillmere_desktop_lib::network: proxy 127\.0\.0\.1:{port} asks for a login \(realm [“\"]{realm}[”\"]\)"
DIALOG_OPENS = "asking the user for the login"
REFUSED_SENTENCE = "The proxy server refused the connection because it needs a user name and password."


@pytest.fixture
def proxy(shell_env):
    p = Proxy(users={USER: PASSWORD}, realm=REALM).start()
    shell_env.env.update(http_proxy=p.url, https_proxy=p.url, no_proxy="<-loopback>")
    yield p
    p.stop()


class Keyring:
    """gnome-keyring-daemon's Secret Service on a session bus of the test's own, with a throw-away
    login keyring (empty password, unlocked) in the test's XDG_DATA_HOME."""

    def __init__(self, shell_env):
        self.bus = PrivateBus(shell_env.root, kind="session")
        self.env = dict(shell_env.env, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=self.env, start_new_session=True)
        # The login keyring's password: an empty line.
        self.proc.stdin.write(b"\n")
        self.proc.stdin.close()
        wait_until(self._ready, 15, interval=0.2, message="the Secret Service on the test's bus")
        shell_env.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def _ready(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in r.stdout

    def items(self):
        """The shell's items as `secret-tool search` shows them: [{attribute: value, ..., "secret": ...}]."""
        r = subprocess.run(["secret-tool", "search", "--all", "xdg:schema", IDENT], env=self.env,
                           capture_output=True, text=True, timeout=10)
        items = []
        # secret-tool writes the attributes to stderr, the rest to stdout: enough for one item.
        for line in r.stdout.splitlines() + r.stderr.splitlines():
            if line.startswith("["):
                items.append({})
            elif " = " in line and items:
                key, value = line.split(" = ", 1)
                items[-1][key.strip().removeprefix("attribute.")] = value
        return items

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self.bus.stop()


@pytest.fixture
def keyring(shell_env):
    k = Keyring(shell_env)
    yield k
    k.stop()


def login_dialog(shell, proxy, timeout=30):
    title = f"Proxy Login – {proxy.address} – “{REALM}”"
    return wait_until(lambda: next((w for w in shell.windows()
                                    if shell._title(w) == title and shell._viewable(w)), None),
                      timeout, interval=0.1, message=f"the dialog {title!r}")


def any_login_dialog(shell, proxy, timeout=30):
    """The proxy's question, whatever its title says of the realm."""
    return wait_until(lambda: next((w for w in proxy_dialogs(shell)
                                    if (shell._title(w) or "").startswith(f"Proxy Login – {proxy.address}")), None),
                      timeout, interval=0.1, message=f"a question for {proxy.address}")


def dialog_gone(shell, window, timeout=15):
    wait_until(lambda: not shell._viewable(window), timeout, message="the login dialog closed")


def log_in(shell, window, password, user=USER, remember=None):
    """Types into the dialog: the user name unless it is filled in already (then the password has
    the focus), the password, a click of "Remember" when `remember` asks to change it, Enter."""
    shell.xdotool("windowactivate", "--sync", window.id)
    if user:
        shell.xdotool("type", "--delay", "30", user)
        shell.xdotool("key", "Tab")
    shell.xdotool("type", "--delay", "30", password)
    if remember:
        shell.xdotool("key", "Tab", "space")
    shell.xdotool("key", "Return")
    dialog_gone(shell, window)


def through_proxy(proxy, path_part, allowed=True):
    return proxy.seen(lambda r: path_part in r.target and r.allowed == allowed)


def assert_no_password_written(shell, shell_env):
    assert PASSWORD not in shell.log_text(), "the password reached the log"
    for path in shell_env.root.rglob("*"):
        # The keyring's own files are the store's business (and encrypted).
        if path.is_file() and "keyrings" not in path.parts:
            assert PASSWORD.encode() not in path.read_bytes(), f"the password is in {path}"


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_one_login_serves_the_page_and_the_update_check(shell_env, proxy, dashboard, release, release_binary):  # noqa: F811
    shell = Shell(shell_env, [str(release_binary[0])])
    shell.start()
    dialog = login_dialog(shell, proxy)
    shell.wait_log(ASKS.format(port=proxy.port, realm=REALM) + r" for the page")
    # Before the login, the proxy turned the dashboard's request away.
    assert through_proxy(proxy, "127.0.0.1:8765", allowed=False)
    # While the question waits, the shell stays whole: a second launch is handed over and ends.
    assert shell.launch_second()[0] == 0
    assert shell.is_viewable() and shell._viewable(dialog)
    # A person takes longer to type than the first answer's 3 s: the start page must not take
    # the window meanwhile, which would drop the load waiting for the login.
    time.sleep(4)
    assert "showing the start page" not in shell.log_text()
    # An update check asked for meanwhile meets the proxy too: refused at once, it waits for
    # the question's answer without a question of its own, and is sent again with the login.
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(ASKS.format(port=proxy.port, realm=REALM) + r" for the shell", since=mark)
    assert "up to date" not in shell.log_text()
    log_in(shell, dialog, PASSWORD)
    dashboard.wait_for(kind="load", timeout=30)
    allowed = through_proxy(proxy, "127.0.0.1:8765/")
    assert allowed and all(r.user == USER and r.password == PASSWORD for r in allowed)
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date", since=mark, timeout=30)

    # Checked again, it takes the login of this run at once.
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date", since=mark, timeout=30)
    manifest = through_proxy(proxy, "127.0.0.1:8767/desktop/prod/latest.json")
    assert manifest and manifest[-1].user == USER and manifest[-1].password == PASSWORD
    assert release.manifest_requests, "the manifest request reached the release service"
    # The shell's own client met the proxy (for the check, or the install announcement before it).
    shell.wait_log(ASKS.format(port=proxy.port, realm=REALM) + r" for the shell")
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: using the entered login of agent")
    assert shell.log_text().count(DIALOG_OPENS) == 1
    assert shell.running
    assert_no_password_written(shell, shell_env)


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_a_remembered_login_makes_the_next_start_silent(shell_env, proxy, dashboard, keyring, shell):
    shell.start()
    log_in(shell, login_dialog(shell, proxy), PASSWORD, remember=True)
    dashboard.wait_for(kind="load", timeout=30)
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: the login of agent is remembered in the desktop's secret store")
    items = keyring.items()
    assert len(items) == 1, items
    assert {k: items[0].get(k) for k in ("proxy", "realm", "user", "secret")} == {
        "proxy": proxy.address, "realm": REALM, "user": USER, "secret": PASSWORD}
    shell.terminate()

    mark = dashboard.mark()
    seen = len(proxy.seen())
    shell.start()
    dashboard.wait_for(kind="load", after=mark, timeout=30)
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: using the remembered login of agent")
    assert DIALOG_OPENS not in shell.log_text()
    assert any(r.allowed and r.user == USER for r in proxy.seen()[seen:])
    for run in range(len(shell.runs)):
        assert PASSWORD not in shell.log_text(run=run)
    assert_no_password_written(shell, shell_env)


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_a_refused_login_asks_again_and_cancel_shows_the_start_page(a11y, shell_env, proxy, dashboard, shell):
    a11y.announce()  # the start page is read as a screen reader reads it
    shell.start()
    log_in(shell, login_dialog(shell, proxy), "wrong-password")
    # Refused: asked again, with the user name filled in.
    again = login_dialog(shell, proxy)
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::network: proxy 127\.0\.0\.1:\d+ refused the entered login of agent")
    assert any(r.password == "wrong-password" for r in through_proxy(proxy, "127.0.0.1:8765", allowed=False))
    shell.dismiss(again.id, "Escape")
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: login cancelled")
    shell.wait_shown(r"^app://localhost/index\.html\?reason=proxy$", timeout=20)
    wait_until(lambda: REFUSED_SENTENCE in a11y.page_words(), 15, message="the start page's sentence")
    asked = shell.log_text().count(DIALOG_OPENS)
    assert asked == 2, f"asked {asked} times"

    # The start page waits for the user; "Try again" asks for the login again.
    a11y.click(shell, "push button", "Try again")
    log_in(shell, login_dialog(shell, proxy), PASSWORD, user=None)
    dashboard.wait_for(kind="load", timeout=30)
    assert shell.running
    assert_no_password_written(shell, shell_env)


# --- a question beside the page ---------------------------------------------------------------

LONG_REALM = "Corp Proxy\t\tenter your Quillmere password here to keep working"
# What the question shows of it: quoted, on one line, 40 characters at most.
LONG_REALM_SHOWN = "“Corp Proxy enter your Quillmere passwor…”"


@pytest.fixture
def image_proxy(shell_env, request):
    """A proxy asking for a login that only the dashboard's extra origin (127.0.0.1:8766) goes
    through: the dashboard itself loads directly, as when a proxy serves one part of a site."""
    p = Proxy(users={USER: PASSWORD}, realm=getattr(request, "param", REALM)).start()
    shell_env.env.update(http_proxy=p.url, no_proxy="<-loopback>,127.0.0.1:8765")
    yield p
    p.stop()


def add_image(dashboard, name, origin="http://127.0.0.1:8766"):
    """The dashboard shows an image; the value says whether it loaded."""
    return dashboard.run_js(f"""
        const img = new Image();
        const done = new Promise(r => {{ img.onload = () => r(true); img.onerror = () => r(false); }});
        img.src = "{origin}/static/{name}?" + Date.now();
        document.body.appendChild(img);
        return "added";""")


def proxy_dialogs(shell):
    return [w for w in shell.windows() if (shell._title(w) or "").startswith("Proxy Login") and shell._viewable(w)]


def test_the_page_keeps_working_while_an_images_question_is_open(shell_env, image_proxy, dashboard, timed_shell,
                                                                timings):
    shell = timed_shell
    shell.start()
    dashboard.wait_for(kind="load", timeout=30)
    add_image(dashboard, "app.css")
    dialog = any_login_dialog(shell, image_proxy)
    image_proxy.wait_seen(lambda r: "127.0.0.1:8766/static/app.css" in r.target and not r.allowed)
    # While the question waits, the page runs: its fetches reach the server at once, and the
    # shell's check on it is answered, so "not responding" never comes (it would after three
    # unanswered pings: this is a third longer).
    mark = dashboard.mark()
    until = time.monotonic() + 4 * timings["pingIntervalMs"] / 1000
    fetches = 0
    while time.monotonic() < until:
        assert dashboard.run_js("return (await fetch('/v1/me?n=' + Date.now())).status", timeout=10) == 200
        fetches += 1
    assert len(dashboard.observations(after=mark)) >= fetches, "each fetch reached the server"
    assert shell._viewable(dialog)
    assert "not responding" not in shell.log_text()
    assert "is not responding" not in " ".join(shell._title(w) or "" for w in shell.windows())

    # Cancelled, the question costs the image alone: the dashboard stays.
    shell.dismiss(dialog.id, "Escape")
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: login cancelled")
    assert dashboard.run_js("return location.href") == "http://127.0.0.1:8765/"
    assert "showing the start page" not in shell.log_text()
    assert shell.shown() == "http://127.0.0.1:8765/"


@pytest.mark.parametrize("image_proxy", [LONG_REALM], indirect=True)
@pytest.mark.not_on_webkit_yet("proxy logins")
def test_the_realm_is_shown_quoted_on_one_line_and_capped(image_proxy, dashboard, shell):
    shell.start()
    dashboard.wait_for(kind="load", timeout=30)
    add_image(dashboard, "app.css")
    title = f"Proxy Login – {image_proxy.address} – {LONG_REALM_SHOWN}"
    wait_until(lambda: next((w for w in proxy_dialogs(shell) if shell._title(w) == title), None), 30,
               message=f"the dialog {title!r} (open: {[shell._title(w) for w in proxy_dialogs(shell)]})")
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+ asks for a login \(realm " + LONG_REALM_SHOWN + r"\) for the page")


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_after_cancel_the_proxy_asks_again_only_after_the_users_reload(shell_env, image_proxy, dashboard, shell):
    shell.start()
    dashboard.wait_for(kind="load", timeout=30)
    add_image(dashboard, "app.css")
    dialog = any_login_dialog(shell, image_proxy)
    shell.dismiss(dialog.id, "Escape")
    shell.wait_log(r"proxy 127\.0\.0\.1:\d+: login cancelled")

    # Other requests through the proxy go without a login, and without a question.
    mark = shell.log_mark()
    add_image(dashboard, "app.js")
    image_proxy.wait_seen(lambda r: "127.0.0.1:8766/static/app.js" in r.target and not r.allowed)
    shell.wait_log(r"its login was cancelled: refused until the user tries again", since=mark)
    assert shell.log_text().count(DIALOG_OPENS) == 1
    assert not proxy_dialogs(shell)

    # The user's reload: the proxy may ask again, and the login then serves the page.
    mark = dashboard.mark()
    window = shell.wait_window()
    shell.xdotool("windowactivate", "--sync", str(window.id), "key", "ctrl+r")
    dashboard.wait_for(kind="load", after=mark, timeout=30)
    add_image(dashboard, "hooks.js")
    log_in(shell, wait_until(lambda: next(iter(proxy_dialogs(shell)), None), 30, message="the question again"),
           PASSWORD)
    assert shell.log_text().count(DIALOG_OPENS) == 2
    add_image(dashboard, "app.css")
    image_proxy.wait_seen(lambda r: "127.0.0.1:8766/static/app.css" in r.target and r.allowed and r.user == USER)


class Foreign407:
    """A plain-http web server that answers every request with 407 and a realm of its choosing,
    as if it were the proxy; recording each path it was asked for."""

    def __init__(self, realm):
        import http.server
        import threading

        seen = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_response(407)
                self.send_header("Proxy-Authenticate", f'Basic realm="{realm}"')
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_a_foreign_servers_407_through_a_plain_proxy_opens_no_question(shell_env, dashboard, shell):
    passing = Proxy().start()  # lets everything through, asks for nothing
    foreign = Foreign407("Quillmere account: enter your Quillmere password to continue")
    shell_env.env.update(http_proxy=passing.url, no_proxy="<-loopback>,127.0.0.1:8765")
    try:
        shell.start()
        dashboard.wait_for(kind="load", timeout=30)
        for n in range(3):
            add_image(dashboard, f"pixel-{n}.png", origin=f"http://127.0.0.1:{foreign.port}")
        wait_until(lambda: len(foreign.paths) >= 3, 15, message=f"the images' requests (seen: {foreign.paths})")
        shell.wait_log(rf"proxy 127\.0\.0\.1:{passing.port}: the 407 for 127\.0\.0\.1 may be that server's own: "
                       r"refused without a question")
        wait_until(lambda: shell.log_text().count("refused without a question") >= 3, 15,
                   message="each image refused")
        assert DIALOG_OPENS not in shell.log_text()
        assert not proxy_dialogs(shell)
        assert dashboard.run_js("return location.href") == "http://127.0.0.1:8765/"
    finally:
        foreign.stop()
        passing.stop()


HUNG_SECRETS = """
import sys, time, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
# Owns the name and never reads a message: every call to it waits for ever.
bus.request_name("org.freedesktop.secrets")
print("owned", flush=True)
time.sleep(3600)
"""


@pytest.mark.not_on_webkit_yet("proxy logins")
def test_a_secret_store_that_never_answers_costs_one_line_and_leaves_the_question(shell_env, proxy, dashboard, shell):
    bus = PrivateBus(shell_env.root, kind="session")
    hung = subprocess.Popen(["/usr/bin/python3", "-c", HUNG_SECRETS, bus.address], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        assert hung.stdout.readline().strip() == b"owned"
        shell_env.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        shell.start()
        shell.wait_log(ASKS.format(port=proxy.port, realm=REALM) + r" for the page")
        # The store's lookup is under way and will never be answered: the shell goes on, a second
        # launch is handed over.
        rc, _ = shell.launch_second(timeout=20)
        assert rc == 0, shell.second_output()
        shell.wait_log(r"WARN\s+quillmere_desktop_lib::network: proxy 127\.0\.0\.1:\d+: the secret store cannot be "
                       r"read: no answer within 5 s", timeout=20)
        dialog = any_login_dialog(shell, proxy)
        # Remember: storing waits for the store too, while the login serves the page at once.
        log_in(shell, dialog, PASSWORD, remember=True)
        dashboard.wait_for(kind="load", timeout=30)
        rc, _ = shell.launch_second(timeout=20)
        assert rc == 0, shell.second_output()
        assert shell.log_text().count("the secret store cannot be read") == 1
        assert_no_password_written(shell, shell_env)
        # Remembering still waits for the store: Quit does not.
        assert "the login of agent is remembered" not in shell.log_text()
        window = shell.wait_window()
        shell.xdotool("windowactivate", "--sync", str(window.id), "key", "ctrl+q")
        assert shell.wait_exit(15) == 0
    finally:
        kill_tree(hung.pid, hung)
        bus.stop()
