"""One network path: the page and the update check take the same proxy, whichever decides it (an
administrator's file, the environment's variables, a PAC script), and an administrator's file
that cannot be read leaves the shell on its defaults.

The release-test build serves here: it shows the demo dashboard and checks for updates at
127.0.0.1:8767. No release server runs, so a check that went through the proxy reads the proxy's
"502 Bad Gateway"."""
import json
import os
import signal
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from harness_desktop import wait_until
from harness_proxy import Proxy
from harness_shell import RELEASE_FAST_TEST_BIN, RELEASE_TEST_BIN, Shell, build_file

MANIFEST = "http://127.0.0.1:8767/desktop/prod/latest.json"
IDENTIFIER = "com.orvane.quillmere.desktop"
NETWORK = r"INFO\s+quillmere_desktop_lib::network: "
THROUGH_PROXY = r"WARN\s+quillmere_desktop_lib::updater: update check failed: the release server answered 502"


def release_build_shell(shell_env, relative, variable):
    path = build_file(relative, variable)
    if not path.is_file():
        pytest.skip(f"the release-test build is not there ({path})")
    return Shell(shell_env, [str(path)])


@pytest.fixture
def release_shell(shell_env, dashboard):
    shell = release_build_shell(shell_env, RELEASE_TEST_BIN, "QUILLMERE_RELEASE_TEST_BIN")
    yield shell
    shell.cleanup()


@pytest.fixture
def fast_release_shell(shell_env, dashboard):
    """The release-test build with the fast build's intervals: its first update check comes at once."""
    shell = release_build_shell(shell_env, RELEASE_FAST_TEST_BIN, "QUILLMERE_RELEASE_FAST_TEST_BIN")
    yield shell
    shell.cleanup()


@pytest.fixture
def proxy():
    p = Proxy().start()
    yield p
    p.stop()


class Files(ThreadingHTTPServer):
    """A loopback HTTP server answering GETs from `answers` (path → (status, body)), 404 otherwise;
    `seen` records each request's path and Authorization header."""
    daemon_threads = True

    def __init__(self, port=0, answers=None):
        self.answers = dict(answers or {})
        self.seen = []
        files = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                files.seen.append((self.path, self.headers.get("Authorization")))
                status, body = files.answers.get(self.path, (404, b""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        super().__init__(("127.0.0.1", port), Handler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def paths(self):
        return [path for path, _ in self.seen]

    def stop(self):
        self.shutdown()
        self.server_close()


@pytest.fixture
def release_server():
    """The release host, up to date: the manifest's endpoint answers 204."""
    server = Files(8767, {"/desktop/prod/latest.json": (204, b"")})
    yield server
    server.stop()


def administrator_file(shell_env, text):
    """Places the administrator's file in a config folder searched before the desktop's own."""
    folder = shell_env.root / "admin-xdg"
    (folder / IDENTIFIER).mkdir(parents=True)
    path = folder / IDENTIFIER / "policy.json"
    path.write_text(text if isinstance(text, str) else json.dumps(text))
    path.chmod(0o444)
    shell_env.env["XDG_CONFIG_DIRS"] = f"{folder}:{shell_env.env['XDG_CONFIG_DIRS']}"
    return path


def page_fetch(dashboard, url):
    """The dashboard's page asks for `url`, as its own scripts would (not waiting for the answer)."""
    dashboard.run_js(f"fetch({url!r}, {{mode: 'no-cors', cache: 'no-store'}}).catch(() => {{}}); return 1;", timeout=30)


def through(proxy, target):
    return proxy.wait_seen(lambda r: r.target.startswith(target), message=f"{target} through {proxy.address}")


@pytest.mark.parametrize("how", [pytest.param("pac", marks=pytest.mark.not_on_webkit_yet("proxy scripts (PAC)")),
                                 "http_proxy"])
def test_the_page_and_the_update_check_take_the_proxy_the_environment_names(release_shell, dashboard, proxy, tmp_path, how):
    shell = release_shell
    if how == "pac":
        script = tmp_path / "proxy.pac"
        script.write_text(
            "function FindProxyForURL(url, host) {\n"
            f"  if (dnsDomainIs(host, '.proxied.test') || shExpMatch(url, '*:8767/*')) return 'PROXY {proxy.address}';\n"
            "  return 'DIRECT';\n"
            "}\n")
        shell.env.env["auto_proxy"] = script.as_uri()
        decided = rf"proxy from the environment: pac \({script.as_uri()}\)"
    else:
        shell.env.env["http_proxy"] = proxy.url
        decided = rf"proxy from the environment: fixed \(http http://{proxy.address}, https direct\)"
    shell.start()
    shell.wait_log(NETWORK + decided)
    page_fetch(dashboard, "http://qm-page.proxied.test/ping")
    through(proxy, "http://qm-page.proxied.test/ping")

    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(THROUGH_PROXY, timeout=30)
    seen = through(proxy, MANIFEST)
    assert seen[0].method == "GET"


@pytest.mark.not_on_webkit_yet("the administrator's network file")
def test_the_administrators_proxy_wins_over_the_environment(release_shell, dashboard, proxy):
    shell = release_shell
    decoy = Proxy().start()
    shell.env.env["http_proxy"] = decoy.url
    shell.env.env["auto_proxy"] = "http://127.0.0.1:9/decoy.pac"
    path = administrator_file(shell.env, {"proxy": {"mode": "fixed", "server": proxy.address}})
    shell.start()
    shell.wait_log(NETWORK + rf"administrator settings: {path}$")
    shell.wait_log(NETWORK + rf"proxy from the administrator: fixed \(http http://{proxy.address}, https http://{proxy.address}\)")
    page_fetch(dashboard, "http://qm-page.proxied.test/admin")
    through(proxy, "http://qm-page.proxied.test/admin")
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(THROUGH_PROXY, timeout=30)
    through(proxy, MANIFEST)
    assert decoy.seen() == [], "nothing takes the environment's proxy"
    decoy.stop()


@pytest.mark.parametrize("text, why", [
    ('{"proxy": {"mode": "fixed", "server": ', "not valid JSON"),
    ('{"proxy": {"mode": "fixed", "server": "127.0.0.1:9"}, "updatez": false}', "updatez is not a known setting"),
], ids=["broken", "misspelt"])
def test_a_bad_administrators_file_is_logged_and_the_shell_runs_on_its_defaults(release_shell, dashboard, proxy, text, why):
    shell = release_shell
    shell.env.env["http_proxy"] = proxy.url
    path = administrator_file(shell.env, text)
    shell.start()
    shell.wait_log(rf"ERROR\s+quillmere_desktop_lib::network: administrator settings {path} ignored: {why}"
                   r"; running on the defaults$")
    shell.wait_log(NETWORK + r"proxy from the environment: fixed")
    page_fetch(dashboard, "http://qm-page.proxied.test/defaults")
    through(proxy, "http://qm-page.proxied.test/defaults")


def test_the_administrator_can_turn_updates_off(release_shell, proxy):
    shell = release_shell
    shell.env.env["http_proxy"] = proxy.url
    path = administrator_file(shell.env, {"updates": False})
    shell.start()
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: updates are turned off by the administrator "
                   rf"\({path}\)$")
    shell.wait_window()
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"update check skipped: turned off by the administrator", since=mark)
    dialog = shell.wait_window(title="Quillmere", timeout=15)
    assert dialog
    assert not proxy.seen(lambda r: r.target.startswith(MANIFEST)), "no manifest asked for"


AUTHORITY = sorted(__import__("glob").glob("/usr/share/ca-certificates/mozilla/*.crt"))[0]
OTHER_UID = 54321  # a user the machine does not have


def owned_by_another(path):
    if os.geteuid() != 0:
        pytest.skip("only root can give a file to another user")
    os.chown(path, OTHER_UID, OTHER_UID)


# Each row: how the files are laid out (policy.json, its folder, the extra authority and its
# folder), and the step the refusal names; None when the settings hold.
def _open_policy(policy, authority):
    policy.chmod(0o666)
    return policy


def _open_policy_folder(policy, authority):
    policy.parent.chmod(0o777)
    return policy.parent


def _authority_in_open_folder(policy, authority):
    authority.parent.chmod(0o777)
    return authority.parent


def _policy_of_another_user(policy, authority):
    owned_by_another(policy)
    return policy


def _authority_of_another_user_in_a_sticky_folder(policy, authority):
    authority.parent.chmod(0o1777)
    owned_by_another(authority)
    return authority


def _own_authority_in_a_sticky_folder(policy, authority):
    # As in /tmp: others may add files there, but not replace this one.
    authority.parent.chmod(0o1777)
    return None


@pytest.mark.parametrize("layout, why", [
    (_open_policy, "is writable by others"),
    (_open_policy_folder, "is writable by others"),
    (_authority_in_open_folder, "is writable by others"),
    (_policy_of_another_user, f"belongs to another user \\(uid {OTHER_UID}\\)"),
    (_authority_of_another_user_in_a_sticky_folder, f"belongs to another user \\(uid {OTHER_UID}\\)"),
    (_own_authority_in_a_sticky_folder, None),
], ids=lambda v: v.__name__.strip("_") if callable(v) else None)
@pytest.mark.not_on_webkit_yet("the administrator's network file")
def test_administrators_files_others_can_change_are_refused(shell, layout, why):
    """The administrator's file, the authority it names and their folders count only while nobody
    but root and the user can change them; otherwise the shell runs on its defaults."""
    import shutil
    folder = shell.env.root / "admin-xdg"
    (folder / IDENTIFIER).mkdir(parents=True)
    authority = shell.env.root / "shared" / "interception-ca.pem"
    authority.parent.mkdir()
    shutil.copyfile(AUTHORITY, authority)
    policy = folder / IDENTIFIER / "policy.json"
    policy.write_text(json.dumps({"trustedCertificates": [str(authority)]}))
    policy.chmod(0o644)
    shell.env.env["XDG_CONFIG_DIRS"] = f"{folder}:{shell.env.env['XDG_CONFIG_DIRS']}"
    step = layout(policy, authority)
    shell.start()
    trusts = r"INFO\s+quillmere_desktop_lib: trusted certificates: the page trusts (\S+)$"
    if step is None:
        shell.wait_log(NETWORK + rf"administrator settings: {policy}$")
        assert shell.wait_log(trusts).group(1).endswith(f":{authority}")
        return
    shell.wait_log(rf"ERROR\s+quillmere_desktop_lib::network: administrator settings {policy} ignored: "
                   rf"{step} {why}; running on the defaults$")
    assert str(authority) not in shell.wait_log(trusts).group(1)


# Loops for the release manifest alone: the page, the start page's checks and the install
# announcement (which would queue the manifest behind its own time limit) go direct at once.
LOOPING_SCRIPT = """function FindProxyForURL(url, host) {
  if (shExpMatch(url, "*:8767/desktop/*")) for (;;) {}
  return "DIRECT";
}
"""
PAC_TIME_LIMIT_S = 5


def http_thread_cpu_s(pid):
    """CPU time the shell's HTTP thread, where its PAC script runs, has spent, in seconds."""
    for task in (Path(f"/proc/{pid}/task")).iterdir():
        try:
            if (task / "comm").read_text().strip() == "quillmere-http":
                fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return 0.0


@pytest.mark.parametrize("how", ["sigterm", "quit"])
@pytest.mark.not_on_webkit_yet("proxy scripts (PAC)")
def test_a_proxy_script_that_never_answers_holds_neither_the_requests_nor_quit(
        fast_release_shell, release_server, tmp_path, how):
    shell = fast_release_shell
    script = tmp_path / "proxy.pac"
    script.write_text(LOOPING_SCRIPT)
    shell.env.env["auto_proxy"] = script.as_uri()
    shell.start()
    shell.wait_log(NETWORK + r"proxy script \S+ loaded for the shell's own requests")
    shell.wait_window()
    # The quiet check after the start: the script is cut short, the manifest asked for direct.
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::network: proxy script gave no answer for 127\.0\.0\.1 "
                   rf"within {PAC_TIME_LIMIT_S} s; going direct$", timeout=40)
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date$", timeout=15)
    assert "/desktop/prod/latest.json" in release_server.paths()

    # Quit while the script loops for the next check: the process ends well before its time limit.
    mark = shell.log_mark()
    spent = http_thread_cpu_s(shell.pid)
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"checking for an update of ", since=mark)
    wait_until(lambda: http_thread_cpu_s(shell.pid) > spent + 0.5, 10, message="the script looping")
    asked = time.monotonic()
    if how == "sigterm":
        shell.proc.send_signal(signal.SIGTERM)
    else:
        shell.xdotool("windowactivate", "--sync", str(shell.wait_window().id), "key", "ctrl+q")
    assert shell.wait_exit(30) == 0
    took = time.monotonic() - asked
    assert took < PAC_TIME_LIMIT_S - 1, f"the shell took {took:.1f} s to end"


@pytest.mark.not_on_webkit_yet("proxy scripts (PAC)")
def test_a_pac_urls_login_never_reaches_the_log(release_shell, dashboard, release_server):
    shell = release_shell
    pac = Files(answers={"/proxy.pac": (200, b'function FindProxyForURL(url, host) { return "DIRECT"; }')})
    address = f"127.0.0.1:{pac.port}/proxy.pac"
    shell.env.env["auto_proxy"] = f"http://user:S3cret@{address}"
    shell.start()
    shell.wait_log(NETWORK + rf"proxy from the environment: pac \(http://{address}\)$")
    shell.wait_log(NETWORK + rf"proxy script http://{address} loaded for the shell's own requests$")
    page_fetch(dashboard, "http://127.0.0.1:8767/desktop/prod/latest.json")
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date$", timeout=30)
    shell.terminate()
    pac.stop()
    log = shell.log_text("stderr")
    for secret in ("S3cret", "user:"):
        assert not [line for line in log.splitlines() if secret in line], f"{secret!r} in the log"
