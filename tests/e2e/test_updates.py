"""Update checks and the install announcement on a production-flavoured copy of the shell,
against a local release server and accounts service on loopback (127.0.0.1:8767)."""
import asyncio
import hashlib
import json
import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest
from aiohttp import web

from conftest import FAST_AND_REAL
from harness_desktop import wait_until
from harness_shell import RELEASE_FAST_TEST_BIN, RELEASE_TEST_BIN, Shell, build_file

IDENT = "com.orvane.quillmere.desktop"
SERVICE = "http://127.0.0.1:8767"
MANIFEST_OFFERED = 512 * 1024 * 1024  # of a manifest without end: what an unbounded reader would take


class ReleaseService:
    """The release host and the accounts service: a manifest, artifacts and install announcements."""

    def __init__(self):
        self.manifest = None  # None: 204; "endless" or "huge": a manifest without end; else (status, text)
        self.artifacts = {}
        self.install_status = 204
        self.installs = []
        self.manifest_requests = []
        self.redirect = None  # where the manifest endpoint sends the shell instead, if anywhere
        self.requests = []  # (path, peer address) of every request
        self.streamed = 0  # bytes of endless artifacts sent
        # How an artifact is sent, by name (all at once when not named):
        #   ("stall", n)          n bytes of it, then silence while the connection lasts
        #   ("cut", n, s)         n bytes of it, s seconds, then the connection closed
        #   ("paced", piece, s)   a piece every s seconds
        #   ("held", s)           a byte every s seconds until `download_gate` is set, then the rest
        self.delivery = {}
        self.download_gate = threading.Event()
        self.manifest_gate = threading.Event()  # cleared: the manifest's answer waits until it is set
        self.manifest_gate.set()
        self.sent = {}  # bytes of each artifact sent
        self.sending = {}  # (first, last) monotonic time a byte of each artifact was sent
        self._loop = None

    async def _manifest(self, request):
        self.manifest_requests.append(dict(request.headers))
        while not self.manifest_gate.is_set():
            await asyncio.sleep(0.05)
        if self.redirect:
            raise web.HTTPFound(self.redirect)
        if self.manifest is None:
            return web.Response(status=204)
        if self.manifest in ("endless", "huge"):
            return await self._stream(request, announced=self.manifest == "huge", most=MANIFEST_OFFERED)
        status, text = self.manifest
        return web.Response(status=status, text=text, content_type="application/json")

    async def _stream(self, request, announced, most=None):
        """Without end, or `most` bytes; announced as 600 MiB first when `announced`."""
        response = web.StreamResponse()
        if announced:
            response.content_length = 600 * 1024 * 1024
        await response.prepare(request)
        chunk = b"\0" * (1024 * 1024)
        try:
            while most is None or self.streamed < most:
                await response.write(chunk)
                self.streamed += len(chunk)
        except (ConnectionError, asyncio.CancelledError):
            pass
        return response

    async def _artifact(self, request):
        name = request.match_info["name"]
        if name in ("endless", "huge"):
            return await self._stream(request, announced=name == "huge")
        if name in self.delivery:
            return await self._deliver(request, name, self.artifacts[name], *self.delivery[name])
        return web.Response(body=self.artifacts[name])

    async def _deliver(self, request, name, data, how, *args):
        response = web.StreamResponse()
        response.content_length = len(data)
        await response.prepare(request)
        self.sent[name] = 0

        async def send(piece):
            await response.write(piece)
            now = time.monotonic()
            self.sending[name] = (self.sending.get(name, (now,))[0], now)
            self.sent[name] += len(piece)

        def gone():
            return request.transport is None or request.transport.is_closing()
        try:
            if how == "stall":
                await send(data[:args[0]])
                while not gone():
                    await asyncio.sleep(0.1)
            elif how == "cut":
                await send(data[:args[0]])
                await asyncio.sleep(args[1])
                if request.transport is not None:  # the shell may have gone first
                    request.transport.close()
                # As when the client goes: aiohttp then ends the request without an answer or a complaint.
                raise asyncio.CancelledError
            elif how == "paced":
                piece, pause = args
                for at in range(0, len(data), piece):
                    if at:
                        await asyncio.sleep(pause)
                    await send(data[at:at + piece])
            elif how == "held":
                (pause,) = args
                while not self.download_gate.is_set() and self.sent[name] < len(data) - 1:
                    await send(data[self.sent[name]:self.sent[name] + 1])
                    await asyncio.sleep(pause)
                await send(data[self.sent[name]:])
        except ConnectionError:
            pass
        return response

    @web.middleware
    async def _record(self, request, handler):
        self.requests.append((request.path, request.remote))
        return await handler(request)

    async def _install(self, request):
        self.installs.append({"t": time.monotonic(), "headers": dict(request.headers), "body": await request.text()})
        return web.Response(status=self.install_status)

    def start(self):
        app = web.Application(middlewares=[self._record])
        app.router.add_get("/desktop/prod/latest.json", self._manifest)
        app.router.add_get("/artifacts/{name}", self._artifact)
        app.router.add_post("/v1/quillmere/installs", self._install)
        ready = threading.Event()
        failure = []
        # The thread keeps its own loop: a stop() and start() again (as the network test does)
        # must not hand the next thread's loop to this one.
        loop = asyncio.new_event_loop()

        def serve():
            runner = web.AppRunner(app)
            try:
                loop.run_until_complete(runner.setup())
                # Every address, so a URL naming this machine by its network address reaches it too.
                # A download still under way at the end (a shell that has not been stopped yet) is
                # cut after a second, so the port is free for the next test.
                loop.run_until_complete(web.TCPSite(runner, "0.0.0.0", 8767, shutdown_timeout=1).start())
            except BaseException as exc:  # reported to the starting thread
                failure.append(exc)
                ready.set()
                loop.run_until_complete(runner.cleanup())
                loop.close()
                return
            ready.set()
            loop.run_forever()
            loop.run_until_complete(runner.cleanup())
            loop.close()
        self._thread = threading.Thread(target=serve, name="release-service", daemon=True)
        self._thread.start()
        # Bounded for a busy machine; a failed start says why at once.
        assert ready.wait(60), "release service did not start within 60 s"
        if failure:
            raise RuntimeError(f"release service could not start on port 8767: {failure[0]!r}")
        self._loop = loop
        return self

    def stop(self):
        if self._loop:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(30)
            assert not self._thread.is_alive(), "release service did not stop within 30 s"
            self._loop = None


@pytest.fixture
def release():
    service = ReleaseService().start()
    yield service
    service.stop()


@pytest.fixture
def release_binary():
    path = build_file(RELEASE_TEST_BIN, "QUILLMERE_RELEASE_TEST_BIN")
    key = build_file("tests/release-test/update.key", "QUILLMERE_RELEASE_TEST_KEY")
    if not (path.is_file() and key.is_file()):
        pytest.skip(f"the release-test build is not there ({path}, {key})")
    return path, key


@pytest.fixture
def stall_s(release_binary):
    """How long the release-test build lets a download go without a byte, in seconds: the minute of a
    user's build, shortened in its configuration (tests/CMakeLists.txt)."""
    config = json.loads((release_binary[1].parent / "quillmere.release-test.conf.json").read_text())
    stall_ms = config.get("timings", {}).get("downloadStallMs")
    if not stall_ms:
        pytest.skip("the release-test build waits the whole minute for a stalled download")
    return stall_ms / 1000


def portable_copy(shell_env, binary):
    """A copy of `binary` in a folder of its own, as a user keeps an AppImage."""
    folder = shell_env.root / "apps"
    folder.mkdir()
    copy = folder / "quillmere-desktop"
    shutil.copy2(binary, copy)
    return Shell(shell_env, [str(copy)])


@pytest.fixture
def portable(shell_env, release_binary):
    """A copy of the production-flavoured shell."""
    return portable_copy(shell_env, release_binary[0])


@pytest.fixture
def timed_portable(shell_env, release_binary, timing_build):
    """A copy of the production-flavoured shell with the intervals `timing_build` names."""
    if timing_build == "real":
        return portable_copy(shell_env, release_binary[0])
    path = build_file(RELEASE_FAST_TEST_BIN, "QUILLMERE_RELEASE_FAST_TEST_BIN")
    if not path.is_file():
        pytest.skip(f"the fast release-test build is not there ({path})")
    return portable_copy(shell_env, path)


def sign(key, data, tmp_path, comment="quillmere 9.9.9 linux-x86_64"):
    artifact = tmp_path / f"artifact-{hashlib.sha1(data).hexdigest()[:8]}"
    artifact.write_bytes(data)
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(artifact), "-x", f"{artifact}.minisig",
                    "-t", comment], check=True, capture_output=True, timeout=30)
    return Path(f"{artifact}.minisig").read_text()


def network_address():
    """This machine's address on its network (not loopback), or an unroutable one when it has none."""
    for probe in ("192.0.2.1", "10.255.255.255", "198.51.100.1"):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect((probe, 9))
                address = s.getsockname()[0]
            if not address.startswith("127."):
                return address
        except OSError:
            pass
    return "192.0.2.123"


def settled(shell):
    """Waits until the window has shown its first document: the engine's start-up grows the shell's
    memory, and on a busy machine it lasts into a measure taken any earlier."""
    shell.wait_shown(r".", timeout=60)


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def ask_and_accept(shell, version="9.9.9"):
    shell.launch_second("--check-for-updates")
    answer(shell, wait_dialog(shell, f"Update to Quillmere {version}"), "Return")  # "Restart now" is the default


def assert_untouched(program, before):
    assert hashlib.sha256(program.read_bytes()).hexdigest() == before
    assert sorted(p.name for p in program.parent.iterdir()) == [program.name], "no temporary left behind"


def staged(program):
    return sorted(p.name for p in program.parent.iterdir() if p.name.startswith(".quillmere-update-"))


def wait_untouched(program, before):
    """The program as it was, once the failed download's file beside it has gone."""
    wait_until(lambda: not staged(program), 10, message="the staged download removed")
    assert_untouched(program, before)


def next_program(size):
    """A program standing in for the next version: notes that it was started, padded to `size` bytes."""
    head = b'#!/bin/sh\nprintf "%s\\n" "$0" > "$QM_RESTARTED"\n'
    return head + b"#" * (size - len(head) - 1) + b"\n"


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


@pytest.mark.smoke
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


@FAST_AND_REAL
def test_the_quiet_check_after_start_says_nothing(timed_portable, release, timings):
    shell = timed_portable
    release.manifest = (500, "")
    first_check_s = timings["firstUpdateCheckMs"] / 1000
    started = time.monotonic()
    shell.start(hidden=True)
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update check failed: the release server answered 500",
                   timeout=first_check_s + 25)
    assert time.monotonic() - started >= first_check_s - 1
    time.sleep(1)
    assert not dialogs(shell, "Quillmere")
    assert shell.running


def test_later_asks_again_and_restart_now_runs_the_new_program(portable, release, release_binary, tmp_path):
    """"Restart now" from a hidden start with a deep link: the new program starts with its window shown
    and only the lasting switches; an inherited AppImage of another program is left alone."""
    shell = portable
    marker = tmp_path / "restarted.txt"
    shell.env.env["QM_RESTARTED"] = str(marker)
    # As when the shell is started from a link in an AppImage-packaged browser.
    foreign = tmp_path / "other" / "Browser.AppImage"
    foreign.parent.mkdir()
    foreign.write_bytes(b"someone else's program")
    (tmp_path / "browser-mount").mkdir()
    shell.env.env.update(APPIMAGE=str(foreign), APPDIR=str(tmp_path / "browser-mount"))
    # The next version: this shell again, behind a script that notes how it was started.
    next_shell = tmp_path / "next" / "quillmere-desktop"
    next_shell.parent.mkdir()
    shutil.copy2(release_binary[0], next_shell)
    new_program = (b'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "$QM_RESTARTED"\nexec "' + str(next_shell).encode()
                   + b'" "$@"\n')
    release.artifacts["new"] = new_program
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], new_program, tmp_path), notes="Faster inbox.")
    trace = tmp_path / "trace.jsonl"
    shell.start("quillmere://inbox/3", f"--notify-trace={trace}", hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")

    for _ in range(2):  # "Later" is not remembered: the next check asks again
        shell.launch_second("--check-for-updates")
        wait_dialog(shell, "Update to Quillmere 9.9.9")
        # The scheduled check 15 s after start may ask too, in a question of its own.
        while dialogs(shell, "Update to Quillmere 9.9.9"):
            answer(shell, dialogs(shell, "Update to Quillmere 9.9.9")[0], "Escape")
    assert shell.log_text().count("update available: 9.9.9") >= 2
    assert shell.running and not marker.exists()

    ask_and_accept(shell)
    program = Path(shell.command[0])
    wait_until(marker.exists, 30, message="the new program started")
    assert program.read_bytes() == new_program
    assert marker.read_text().splitlines() == [str(program), f"--notify-trace={trace}"]
    assert foreign.read_bytes() == b"someone else's program"
    assert sorted(p.name for p in program.parent.iterdir()) == ["quillmere-desktop"], "no temporary left behind"
    # The same process carries on as the new program, and shows its window although the first start was hidden.
    shell.wait_window()
    assert shell.terminate() == 0


@pytest.mark.parametrize("change,reason", [
    ("tampered", "signature check failed: signature does not match the data"),
    ("quillmere 1.0.4 linux-x86_64", "the signature is for version 1.0.4, not 9.9.9"),  # a downgrade
    ("quillmere 9.9.9 windows-x86_64", "the signature is for windows-x86_64, not linux-x86_64"),
    ("quillmere test release", "the signature does not name its release"),
], ids=["tampered", "older release", "other target", "unnamed"])
def test_only_the_signed_release_is_installed(portable, release, release_binary, tmp_path, change, reason):
    shell = portable
    good = b"#!/bin/sh\nexit 0\n"
    if change == "tampered":
        release.artifacts["new"] = good + b"# and something else\n"
        signature = sign(release_binary[1], good, tmp_path)
    else:
        release.artifacts["new"] = good
        signature = sign(release_binary[1], good, tmp_path, comment=change)
    release.manifest = manifest_for("9.9.9", signature)
    program = Path(shell.command[0])
    before = hashlib.sha256(program.read_bytes()).hexdigest()
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    ask_and_accept(shell)
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update failed: " + reason, timeout=30)
    wait_dialog(shell, "Quillmere")  # the error dialog
    assert shell.running
    assert_untouched(program, before)


@pytest.mark.parametrize("name", ["endless", "huge"])
def test_an_oversized_download_is_refused_with_flat_memory(portable, release, release_binary, tmp_path, name):
    """An artifact without end (or announcing 600 MiB) fails the install; the shell's memory stays flat."""
    shell = portable
    if "ASAN_OPTIONS" in shell.env.env:  # the sanitizer's own quarantine of freed buffers is not the shell's
        shell.env.env["ASAN_OPTIONS"] += ":quarantine_size_mb=4"
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], b"x", tmp_path), name=name)
    program = Path(shell.command[0])
    before = hashlib.sha256(program.read_bytes()).hexdigest()
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    settled(shell)
    ask_and_accept(shell)
    baseline = rss_kib(shell.pid)
    peak = baseline

    def failed():
        nonlocal peak
        peak = max(peak, rss_kib(shell.pid))
        return "update failed: download failed: the download is larger than 512 MiB" in shell.log_text()
    wait_until(failed, 300, interval=0.2, message="the download refused")
    wait_dialog(shell, "Quillmere")
    assert (peak - baseline) < 64 * 1024, f"RSS grew by {(peak - baseline) // 1024} MiB"
    if name == "huge":
        assert release.streamed < 64 * 1024 * 1024, "refused from its announced length, before taking it"
    else:
        assert release.streamed > 512 * 1024 * 1024
    assert_untouched(program, before)


@pytest.mark.parametrize("kind", ["endless", "huge"])
def test_an_oversized_manifest_is_refused_as_it_arrives(portable, release, kind):
    """A manifest without end (or announcing 600 MiB) fails the check at its cap; memory stays flat."""
    shell = portable
    if "ASAN_OPTIONS" in shell.env.env:  # the sanitizer's own quarantine of freed buffers is not the shell's
        shell.env.env["ASAN_OPTIONS"] += ":quarantine_size_mb=4"
    release.manifest = kind
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    settled(shell)
    baseline = rss_kib(shell.pid)
    peak = baseline
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0

    def failed():
        nonlocal peak
        peak = max(peak, rss_kib(shell.pid))
        return "update check failed: " in shell.log_text("stderr")[mark[1]:]
    wait_until(failed, 60, interval=0.1, message="the check failed")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update check failed: the answer is larger than 256 KiB$",
                   since=mark, timeout=1)
    wait_dialog(shell, "Quillmere")
    assert (peak - baseline) < 32 * 1024, f"RSS grew by {(peak - baseline) // 1024} MiB"
    # Not read to its end: the server offers 512 MiB (what got out meanwhile depends on the load).
    assert release.streamed < MANIFEST_OFFERED // 2


def test_plain_http_away_from_this_machine_is_never_fetched(portable, release, release_binary, tmp_path):
    """A manifest pointing at plain http on the network, or an endpoint redirecting there: refused, not fetched."""
    shell = portable
    address = network_address()
    release.artifacts["new"] = b"#!/bin/sh\n"
    body = json.loads(manifest_for("9.9.9", sign(release_binary[1], b"#!/bin/sh\n", tmp_path))[1])
    body["platforms"]["linux-x86_64"]["url"] = f"http://{address}:8767/artifacts/new"
    release.manifest = 200, json.dumps(body)
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    mark = shell.log_mark()
    shell.launch_second("--check-for-updates")
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: release URL refused, not https: "
                   rf"http://{address}:8767/artifacts/new", since=mark)
    shell.wait_log(r"update check failed: the update's download is not https", since=mark)
    answer(shell, wait_dialog(shell, "Quillmere"), "Return")
    wait_until(lambda: not dialogs(shell, "Quillmere"), 10, message="dialog dismissed")

    release.redirect = f"http://{address}:8767/desktop/prod/latest.json"
    mark = shell.log_mark()
    shell.launch_second("--check-for-updates")
    shell.wait_log(rf"release URL refused, not https: http://{address}:8767/desktop/prod/latest.json", since=mark)
    shell.wait_log(r"update check failed: redirect to .* refused", since=mark)
    wait_dialog(shell, "Quillmere")
    assert not dialogs(shell, "Update to Quillmere 9.9.9")
    # Only the manifest endpoint (and the install announcement) was asked, and only on loopback.
    assert not [path for path, _ in release.requests if path.startswith("/artifacts/")]
    assert all(peer.startswith("127.") for _, peer in release.requests), release.requests


# --- install announcement ----------------------------------------------------------------------

def flag(env):
    return env.data_home / IDENT / "install_ping_sent"


SET_UP = r"DEBUG\s+quillmere_desktop_lib: start-up: set-up done$"


def quiet_after_the_delay_s(timings):
    """From the start-up's set-up, long enough for an announcement to have come: half as long again as its delay."""
    return 1.5 * timings["installAnnounceDelayMs"] / 1000


@FAST_AND_REAL
def test_announced_once_after_a_204(timed_portable, release, timings):
    shell = timed_portable
    delay_s = timings["installAnnounceDelayMs"] / 1000
    shell.env.env["LANG"] = "de_DE.UTF-8"
    started = time.monotonic()
    shell.start(hidden=True)
    wait_until(lambda: release.installs, delay_s + 22, message="the install announcement")
    ping = release.installs[0]
    assert ping["t"] - started >= delay_s
    assert ping["headers"]["User-Agent"] == "Quillmere-Desktop/1.0.5 (linux)"
    assert ping["headers"]["Content-Type"] == "application/json"
    assert ping["body"] == ('{"platform":"linux","version":"1.0.5","build":"26.46.28","channel":"download",'
                            '"reinstall":false,"os":"Linux","locale":"de-DE"}')
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::install: install announced")
    assert flag(shell.env).read_text() == "1"

    assert shell.terminate() == 0
    shell.start(hidden=True)
    shell.wait_log(SET_UP)
    time.sleep(quiet_after_the_delay_s(timings))
    assert len(release.installs) == 1


def test_announced_again_after_a_200_or_no_network(timed_portable, release):
    shell = timed_portable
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


def test_other_flavours_never_announce(timed_shell, release, timings):
    shell = timed_shell
    shell.start(hidden=True)
    shell.wait_log(r"DEBUG\s+quillmere_desktop_lib::install: install ping skipped \(debug build or dev flavour\)")
    shell.wait_log(SET_UP)
    time.sleep(quiet_after_the_delay_s(timings))
    assert release.installs == []


# --- interrupted and slow downloads, checks that meet ------------------------------------------

def accept_a_broken_download(shell, release, release_binary, tmp_path, padding, delivery):
    """Offers a signed 9.9.9 of about `padding` bytes, sent as `delivery(half)` says, and accepts it:
    (the data, the program file, the program's hash before)."""
    data = b"#!/bin/sh\nexit 0\n" + b"#" * padding + b"\n"
    release.artifacts["new"] = data
    release.delivery["new"] = delivery(len(data) // 2)
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], data, tmp_path))
    program = Path(shell.command[0])
    before = hashlib.sha256(program.read_bytes()).hexdigest()
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    ask_and_accept(shell)
    return data, program, before


def test_a_stalled_download_is_given_up_and_leaves_nothing(portable, release, release_binary, tmp_path, stall_s):
    """The server falls silent mid-body: the download is given up once nothing has come for the stall
    limit, as an interrupted one, and its file beside the program goes."""
    shell = portable
    data, program, before = accept_a_broken_download(shell, release, release_binary, tmp_path, 100000,
                                                     lambda half: ("stall", half))
    half = len(data) // 2
    wait_until(lambda: release.sent.get("new") == half, 15, message="half the download sent")
    silent_since = time.monotonic()
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update failed: download failed: "
                   rf"interrupted after {half} of {len(data)} bytes: nothing arrived for {stall_s:g} s$",
                   timeout=stall_s + 15)
    assert time.monotonic() - silent_since >= stall_s - 0.5, "not given up before the limit"
    assert "signature" not in shell.log_text()
    wait_dialog(shell, "Quillmere")  # the error dialog
    assert shell.running
    wait_untouched(program, before)


def test_a_slow_but_steady_download_completes(portable, release, release_binary, tmp_path, stall_s):
    """A download that takes longer than the former fixed limit (15 min against a minute without a
    byte, to the same scale) but never stops for the stall limit is installed."""
    shell = portable
    marker = tmp_path / "restarted.txt"
    shell.env.env["QM_RESTARTED"] = str(marker)
    former_limit_s = 15 * stall_s
    pieces = 64
    pause = former_limit_s * 1.1 / pieces
    assert pause < stall_s / 2
    new_program = next_program(pieces * 64)
    release.artifacts["new"] = new_program
    release.delivery["new"] = ("paced", 64, pause)
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], new_program, tmp_path))
    program = Path(shell.command[0])
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")
    ask_and_accept(shell)
    wait_until(marker.exists, former_limit_s * 2 + 30, interval=0.5, message="the new program started")
    first, last = release.sending["new"]
    assert last - first > former_limit_s, f"sent in {last - first:.1f} s"
    assert "update to 9.9.9 installed; restarting" in shell.log_text()
    assert program.read_bytes() == new_program
    assert sorted(p.name for p in program.parent.iterdir()) == [program.name]


# Qt 6.4 reports such a close as the connection's error or, depending on how the end meets the
# last bytes, as the end of the body without one: the announced length tells then. (A body of no
# announced length, chunked, has only the error, which this Qt can miss: release servers announce
# their files' lengths.)
@pytest.mark.parametrize("pause", [0, 0.5], ids=["with the last bytes", "after a pause"])
def test_a_connection_cut_mid_body_is_an_interrupted_download(portable, release, release_binary, tmp_path, pause):
    """The connection closes halfway through a correctly signed artifact: reported as an interrupted
    download, never as a signature that does not match (which would read as a tampered release)."""
    shell = portable
    data, program, before = accept_a_broken_download(shell, release, release_binary, tmp_path, 200000,
                                                     lambda half: ("cut", half, pause))
    half = len(data) // 2
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update failed: download failed: "
                   rf"interrupted after {half} of {len(data)} bytes: \S.*$", timeout=30)
    assert release.sent["new"] == half
    assert "signature" not in shell.log_text()
    wait_dialog(shell, "Quillmere")
    wait_untouched(program, before)


def test_checks_asked_for_meanwhile_join_the_one_under_way(portable, release, release_binary, tmp_path):
    """Two requested checks while the manifest is on its way give one question; a third during the
    download says so and stages nothing: one download, one rename."""
    shell = portable
    marker = tmp_path / "restarted.txt"
    shell.env.env["QM_RESTARTED"] = str(marker)
    new_program = next_program(4096)
    release.artifacts["new"] = new_program
    release.delivery["new"] = ("held", 0.2)
    release.manifest = manifest_for("9.9.9", sign(release_binary[1], new_program, tmp_path))
    program = Path(shell.command[0])
    shell.start(hidden=True)
    shell.wait_log(r"Quillmere 1\.0\.5 → ")

    release.manifest_gate.clear()
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: update check already under way \(checking\); joining it$",
                   since=mark)
    assert len(release.manifest_requests) == 1
    release.manifest_gate.set()
    question = wait_dialog(shell, "Update to Quillmere 9.9.9")
    time.sleep(1)
    assert len(dialogs(shell, "Update to Quillmere 9.9.9")) == 1, "one question"
    assert not dialogs(shell, "Quillmere")

    answer(shell, question, "Return")
    wait_until(lambda: release.sent.get("new", 0) > 0, 15, message="the download under way")
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: update check already under way \(installing 9\.9\.9\); "
                   r"joining it$", since=mark)
    answer(shell, wait_dialog(shell, "Quillmere"), "Return")  # "… is already being installed."
    assert not dialogs(shell, "Update to Quillmere 9.9.9")
    assert len(release.manifest_requests) == 1
    assert len(staged(program)) == 1, "one file beside the program"
    assert not marker.exists()

    release.download_gate.set()
    wait_until(marker.exists, 30, message="the new program started")
    assert program.read_bytes() == new_program
    assert sorted(p.name for p in program.parent.iterdir()) == [program.name]
    log = shell.log_text()
    assert log.count("update available: 9.9.9") == 1
    assert log.count("installed; restarting") == 1
    assert [path for path, _ in release.requests].count("/artifacts/new") == 1
