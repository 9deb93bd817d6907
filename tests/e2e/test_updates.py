"""Update checks and the install announcement on a production-flavoured copy of the shell,
against a local release server and accounts service on loopback (127.0.0.1:8767)."""
import asyncio
import hashlib
import json
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest
from aiohttp import web

from quillmere_harness import Shell, wait_until

IDENT = "com.orvane.quillmere.desktop"
SERVICE = "http://127.0.0.1:8767"


class ReleaseService:
    """The release host and the accounts service: a manifest, artifacts and install announcements."""

    def __init__(self):
        self.manifest = None  # None: 204; else (status, text)
        self.artifacts = {}
        self.install_status = 204
        self.installs = []
        self.manifest_requests = []
        self._loop = None
        self._runner = None

    async def _manifest(self, request):
        self.manifest_requests.append(dict(request.headers))
        if self.manifest is None:
            return web.Response(status=204)
        status, text = self.manifest
        return web.Response(status=status, text=text, content_type="application/json")

    async def _artifact(self, request):
        return web.Response(body=self.artifacts[request.match_info["name"]])

    async def _install(self, request):
        self.installs.append({"t": time.monotonic(), "headers": dict(request.headers), "body": await request.text()})
        return web.Response(status=self.install_status)

    def start(self):
        app = web.Application()
        app.router.add_get("/desktop/prod/latest.json", self._manifest)
        app.router.add_get("/artifacts/{name}", self._artifact)
        app.router.add_post("/v1/quillmere/installs", self._install)
        ready = threading.Event()

        def serve():
            self._loop = asyncio.new_event_loop()
            self._runner = web.AppRunner(app)
            self._loop.run_until_complete(self._runner.setup())
            self._loop.run_until_complete(web.TCPSite(self._runner, "127.0.0.1", 8767).start())
            ready.set()
            self._loop.run_forever()
            self._loop.run_until_complete(self._runner.cleanup())
            self._loop.close()
        self._thread = threading.Thread(target=serve, daemon=True)
        self._thread.start()
        assert ready.wait(10), "release service did not start"
        return self

    def stop(self):
        if self._loop:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            self._loop = None


@pytest.fixture
def release():
    service = ReleaseService().start()
    yield service
    service.stop()


@pytest.fixture
def release_binary():
    path = os.environ.get("QUILLMERE_RELEASE_TEST_BIN")
    key = os.environ.get("QUILLMERE_RELEASE_TEST_KEY")
    if not (path and key and Path(path).is_file()):
        pytest.skip("the release-test build is not there (set QUILLMERE_RELEASE_TEST_BIN and _KEY)")
    return Path(path), Path(key)


@pytest.fixture
def portable(shell_env, release_binary):
    """A copy of the production-flavoured shell in a folder of its own, as a user keeps an AppImage."""
    folder = shell_env.root / "apps"
    folder.mkdir()
    copy = folder / "quillmere-desktop"
    shutil.copy2(release_binary[0], copy)
    return Shell(shell_env, [str(copy)])


def sign(key, data, tmp_path):
    artifact = tmp_path / f"artifact-{hashlib.sha1(data).hexdigest()[:8]}"
    artifact.write_bytes(data)
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(artifact), "-x", f"{artifact}.minisig",
                    "-t", "quillmere test release"], check=True, capture_output=True, timeout=30)
    return Path(f"{artifact}.minisig").read_text()


def manifest_for(version, signature, notes=None, name="new"):
    body = {"version": version, "pub_date": "2026-12-13T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": f"{SERVICE}/artifacts/{name}", "signature": signature}}}
    if notes is not None:
        body["notes"] = notes
    return 200, json.dumps(body)


def dialogs(shell, title):
    return [w for w in shell.windows() if shell._title(w) == title and shell._viewable(w)]


def wait_dialog(shell, title, timeout=15):
    return wait_until(lambda: (dialogs(shell, title) or [None])[0], timeout, message=f"dialog {title!r}")


def answer(shell, window, key):
    shell.dismiss(window.id, key)


def test_requested_checks_report_every_outcome(portable, release):
    shell = portable
    shell.start(hidden=True)  # so any viewable "Quillmere" window is a dialog
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    cases = [(None, r"INFO\s+quillmere_desktop_lib::updater: up to date"),
             ((500, ""), r"WARN\s+quillmere_desktop_lib::updater: update check failed: the release server answered 500"),
             ((200, "<html>"), r"WARN\s+quillmere_desktop_lib::updater: update check failed: "),
             (manifest_for("1.0.5", "x"), r"INFO\s+quillmere_desktop_lib::updater: up to date")]
    for manifest, line in cases:
        release.manifest = manifest
        mark = shell.log_mark()
        assert shell.launch_second("--check-for-updates")[0] == 0
        shell.wait_log(line, since=mark)
        answer(shell, wait_dialog(shell, "Quillmere"), "Return")
        wait_until(lambda: not dialogs(shell, "Quillmere"), 10, message="dialog dismissed")
    assert release.manifest_requests[0]["User-Agent"] == "Quillmere-Desktop/1.0.5 (linux)"


def test_the_quiet_check_after_start_says_nothing(portable, release):
    shell = portable
    release.manifest = (500, "")
    started = time.monotonic()
    shell.start(hidden=True)
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update check failed: the release server answered 500",
                   timeout=40)
    assert time.monotonic() - started >= 14
    time.sleep(1)
    assert not dialogs(shell, "Quillmere")
    assert shell.running


def test_later_asks_again_and_restart_now_runs_the_new_program(portable, release, release_binary, tmp_path):
    shell = portable
    marker = tmp_path / "restarted.txt"
    shell.env.env["QM_RESTARTED"] = str(marker)
    new_program = b'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "$QM_RESTARTED"\n'
    release.artifacts["new"] = new_program
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], new_program, tmp_path), notes="Faster inbox.")
    shell.start("quillmere://inbox/3", hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")

    for _ in range(2):  # "Later" is not remembered: the next check asks again
        shell.launch_second("--check-for-updates")
        wait_dialog(shell, "Update to Quillmere 9.9.9")
        # The scheduled check 15 s after start may ask too, in a question of its own.
        while dialogs(shell, "Update to Quillmere 9.9.9"):
            answer(shell, dialogs(shell, "Update to Quillmere 9.9.9")[0], "Escape")
    assert shell.log_text().count("update available: 9.9.9") >= 2
    assert shell.running and not marker.exists()

    shell.launch_second("--check-for-updates")
    answer(shell, wait_dialog(shell, "Update to Quillmere 9.9.9"), "Return")  # "Restart now" is the default
    assert shell.wait_exit(30) == 0
    program = Path(shell.command[0])
    assert program.read_bytes() == new_program
    assert marker.read_text().splitlines() == [str(program), "quillmere://inbox/3", "--hidden"]
    assert sorted(p.name for p in program.parent.iterdir()) == ["quillmere-desktop"], "no temporary left behind"


def test_a_tampered_update_is_refused_and_the_program_kept(portable, release, release_binary, tmp_path):
    shell = portable
    good = b"#!/bin/sh\nexit 0\n"
    release.artifacts["new"] = good + b"# and something else\n"
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], good, tmp_path))
    program = Path(shell.command[0])
    before = hashlib.sha256(program.read_bytes()).hexdigest()
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    shell.launch_second("--check-for-updates")
    answer(shell, wait_dialog(shell, "Update to Quillmere 9.9.9"), "Return")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update failed: signature check failed: ")
    wait_dialog(shell, "Quillmere")  # the error dialog
    assert shell.running
    assert hashlib.sha256(program.read_bytes()).hexdigest() == before
    assert sorted(p.name for p in program.parent.iterdir()) == ["quillmere-desktop"]


# --- install announcement ----------------------------------------------------------------------

def flag(env):
    return env.data_home / IDENT / "install_ping_sent"


def test_announced_once_after_a_204(portable, release):
    shell = portable
    shell.env.env["LANG"] = "de_DE.UTF-8"
    started = time.monotonic()
    shell.start(hidden=True)
    wait_until(lambda: release.installs, 30, message="the install announcement")
    ping = release.installs[0]
    assert ping["t"] - started >= 8
    assert ping["headers"]["User-Agent"] == "Quillmere-Desktop/1.0.5 (linux)"
    assert ping["headers"]["Content-Type"] == "application/json"
    assert ping["body"] == ('{"platform":"linux","version":"1.0.5","build":"26.46.28","channel":"download",'
                            '"reinstall":false,"os":"Linux","locale":"de-DE"}')
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::install: install announced")
    assert flag(shell.env).read_text() == "1"

    assert shell.terminate() == 0
    shell.start(hidden=True)
    time.sleep(11)
    assert len(release.installs) == 1


def test_announced_again_after_a_200_or_no_network(portable, release):
    shell = portable
    release.install_status = 200
    shell.start(hidden=True)
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::install: install ping answered 200; trying again at the next launch",
                   timeout=30)
    assert "locale" not in json.loads(release.installs[0]["body"])  # the C locale names no language
    assert not flag(shell.env).exists()
    assert shell.terminate() == 0

    release.stop()
    shell.start(hidden=True)
    shell.wait_log(r"DEBUG\s+quillmere_desktop_lib::install: install ping failed: .*; trying again at the next launch",
                   timeout=30)
    assert not flag(shell.env).exists()
    assert shell.terminate() == 0

    release.start()
    release.install_status = 204
    shell.start(hidden=True)
    wait_until(flag(shell.env).exists, 30, message="the flag after a 204")
    assert len(release.installs) == 2


def test_other_flavours_never_announce(shell, release):
    shell.start(hidden=True)
    shell.wait_log(r"DEBUG\s+quillmere_desktop_lib::install: install ping skipped \(debug build or dev flavour\)")
    time.sleep(10)
    assert release.installs == []
