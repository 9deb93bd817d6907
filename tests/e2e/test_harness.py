"""Checks of the e2e harness and the demo dashboard themselves; none needs the shell binary."""
import asyncio
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request
import zlib
from pathlib import Path
from urllib.parse import quote

import aiohttp
import dbus
import pytest
from aiohttp import web

from harness_dashboard import APP_ORIGIN, FOREIGN_ORIGIN, Dashboard, JsError, demo_server
import harness_shell
from harness_desktop import SCREEN, PrivateBus, _alive, wait_until
from harness_shell import Shell, build_file, page_renderers, use_build

HERE = Path(__file__).resolve().parent
STANDIN = [sys.executable, str(HERE / "standin_shell.py")]
CHROMIUM = shutil.which("chromium")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TestDemoServer:
    @pytest.mark.parametrize("path", ["/", "/inbox", "/inbox/42", "/customers/AbC-9", "/messenger", "/chatbot",
                                      "/support", "/start", "/questions", "/?desktop-check=123",
                                      "/?settings=profile", "/inbox/42?settings=notifications"])
    def test_every_page_path_serves_the_app_uncached(self, dashboard, path):
        status, html = dashboard.request("GET", path)
        assert status == 200
        assert "/static/app.js" in html and "/static/hooks.js" in html

    def test_api_and_static_paths_are_not_swallowed_by_the_app(self, dashboard):
        assert dashboard.request("GET", "/v1/nothing-here")[0] == 404
        assert dashboard.request("GET", "/static/missing.js")[0] == 404
        status, me = dashboard.request("GET", "/v1/me")
        assert status == 200 and me["id"] == "u1"
        status, team = dashboard.request("GET", "/v1/team-chat")
        assert status == 200 and isinstance(team, list) and team

    def test_responses_are_no_store_including_errors_and_static_files(self, dashboard):
        import urllib.error
        import urllib.request
        for path in ["/", "/static/app.js", "/v1/me", "/__observations"]:
            with urllib.request.urlopen(dashboard.url(path), timeout=5) as r:
                assert r.headers["Cache-Control"] == "no-store", path
        with pytest.raises(urllib.error.HTTPError) as err:
            urllib.request.urlopen(dashboard.url("/v1/nothing-here"), timeout=5)
        assert err.value.headers["Cache-Control"] == "no-store"

    def test_without_test_hooks_nothing_of_them_is_reachable(self):
        port = _free_port()
        d = Dashboard(demo_server.make_app(test_hooks=False, message_interval=None), ports=(port,)).start()
        try:
            status, html = d.request("GET", "/inbox")
            assert status == 200 and "/static/app.js" in html and "hooks.js" not in html
            for method, path in [("GET", "/__observations"), ("POST", "/__commands"), ("GET", "/__test/page"),
                                 ("POST", "/__test/devices"),
                                 ("GET", "/__test/redirect?to=http://example.invalid/")]:
                assert d.request(method, path, {} if method == "POST" else None)[0] in (404, 405), path
        finally:
            d.stop()

    def test_test_hooks_refuse_non_loopback_addresses(self):
        app = demo_server.make_app(test_hooks=True, message_interval=None)
        with pytest.raises(ValueError, match="loopback"):
            asyncio.run(demo_server.start_sites(app, ["0.0.0.0"], [_free_port()]))

    def test_observations_are_shared_by_both_origins_and_can_be_filtered_and_cleared(self, dashboard):
        assert dashboard.request("POST", "/__observe", {"kind": "a"}, origin=dashboard.extra_origin)[0] == 200
        mark = dashboard.mark()
        before = time.time()
        dashboard.request("POST", "/__observe", {"kind": "b", "n": 2})
        obs = dashboard.observations()
        assert [o["kind"] for o in obs] == ["a", "b"]
        assert obs[1]["seq"] > obs[0]["seq"] and obs[1]["t"] >= before - 1
        assert [o["kind"] for o in dashboard.observations(after=mark)] == ["b"]
        assert dashboard.observations(kind="b", n=2) == [obs[1]]
        assert dashboard.wait_for(lambda o: o.get("n") == 2, timeout=1)["kind"] == "b"
        assert dashboard.request("POST", "/__observe", "not an object")[0] == 400
        dashboard.clear()
        assert dashboard.observations() == []
        with pytest.raises(AssertionError, match="no observation"):
            dashboard.wait_for(timeout=0.2, kind="b")

    def test_each_command_goes_once_to_a_page_of_the_right_frame_and_origin(self, dashboard):
        def post(**cmd):
            return dashboard.request("POST", "/__commands", cmd)[1]["id"]

        def poll(frame, origin, after=0):
            q = f"/__commands?after={after}&frame={frame}&origin={quote(origin)}"
            return [c["id"] for c in dashboard.request("GET", q)[1]]

        top = post(js="return 1")
        framed = post(js="return 2", frame="iframe", origin="null")
        anywhere = post(js="return 3", frame="any")
        assert poll("iframe", "http://127.0.0.1:8765") == [anywhere]
        assert poll("iframe", "null") == [framed]
        assert poll("top", APP_ORIGIN) == [top]
        assert poll("top", APP_ORIGIN) == []  # a reloaded page must not run them again
        late = post(js="return 4")
        assert poll("top", APP_ORIGIN, after=late) == []
        assert poll("top", APP_ORIGIN, after=late - 1) == [late]
        assert dashboard.request("POST", "/__commands", {"js": 5})[0] == 400

    def test_test_pages_escape_their_parameters(self, dashboard):
        status, html = dashboard.request("GET", "/__test/page?title=" + quote("<b>x</b>"))
        assert status == 200 and "&lt;b&gt;x&lt;/b&gt;" in html and "<b>x" not in html
        src = "http://localhost:8765/__test/page?title=a&b=1"
        _, plain = dashboard.request("GET", "/__test/iframe?sandbox=0&src=" + quote(src, safe=""))
        _, boxed = dashboard.request("GET", "/__test/iframe?sandbox=1&src=" + quote(src, safe=""))
        assert 'src="http://localhost:8765/__test/page?title=a&amp;b=1"' in plain
        assert "sandbox" not in plain.split("<iframe", 1)[1].split(">", 1)[0]
        assert 'sandbox="allow-scripts"' in boxed

    def test_redirect_answers_302_to_the_target(self, dashboard):
        import urllib.request

        class NoFollow(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        opener = urllib.request.build_opener(NoFollow, urllib.request.ProxyHandler({}))
        target = "http://localhost:8765/__test/page?title=Moved"
        with pytest.raises(urllib.error.HTTPError) as err:
            opener.open(dashboard.url("/__test/redirect?to=" + quote(target, safe="")), timeout=5)
        assert err.value.code == 302 and err.value.headers["Location"] == target

    def test_chat_socket_greets_then_streams_new_messages(self, dashboard):
        async def scenario():
            async with aiohttp.ClientSession() as session:
                async with session.get(dashboard.url("/v1/ws?token=wrong")) as r:
                    assert r.status == 401
                async with session.ws_connect(dashboard.url("/v1/ws?token=demo-token")) as ws:
                    assert await ws.receive_json(timeout=5) == {"type": "hello", "userId": "u1"}
                    inbox = await ws.receive_json(timeout=5)
                    assert inbox["type"] == "inbox"
                    assert {e["id"] for e in inbox["entries"]} >= {"c1", "c2", "c3"}
                    await ws.send_json({"type": "app.state", "state": "background"})
                    sent = await asyncio.get_running_loop().run_in_executor(
                        None, dashboard.post_message, "c2", "Hello from the test")
                    event = await ws.receive_json(timeout=5)
                    assert event == {"type": "event", "event": {"type": "message.new", "message": sent}}
                    m = sent
                    assert (m["conversationId"], m["kind"], m["body"]) == ("c2", "customer", "Hello from the test")
                    assert m["id"].startswith("m") and m["senderId"].startswith("cust")
        asyncio.run(scenario())
        dashboard.wait_for(kind="ws", event="app.state", state="background", timeout=2)
        dashboard.wait_for(kind="ws", event="close", timeout=2)

    def test_devices_register_and_are_removed_with_api_errors_as_error_objects(self, dashboard):
        status, device = dashboard.request("POST", "/v1/devices", {"token": "tok-1", "platform": "linux"})
        assert (status, device) == (201, {"id": "d1", "platform": "linux"})
        assert dashboard.request("POST", "/v1/devices", {"token": "tok-2"}) == (201, {"id": "d2", "platform": "desktop"})
        assert dashboard.request("DELETE", "/v1/devices/d1") == (204, "")
        missing = {"error": {"code": "device_not_found", "message": "No such device."}}
        assert dashboard.request("DELETE", "/v1/devices/d1") == (404, missing)
        token_missing = (400, {"error": {"code": "token_missing", "message": "A push token is required."}})
        for body in ({}, {"token": ""}, {"token": 5}, [1, 2]):
            assert dashboard.request("POST", "/v1/devices", body) == token_missing, body
        raw = urllib.request.Request(dashboard.url("/v1/devices"), data=b"{not json", method="POST")
        with pytest.raises(urllib.error.HTTPError) as err:
            urllib.request.build_opener(urllib.request.ProxyHandler({})).open(raw, timeout=5)
        assert err.value.code == 400
        assert json.loads(err.value.read()) == {"error": {"code": "invalid_body", "message": "Body must be JSON."}}

    def test_device_answers_set_by_a_test_hold_until_reset(self, dashboard):
        error = {"code": "token_invalid", "message": "Push token rejected."}
        dashboard.answer_devices(422, error=error)
        for _ in range(2):
            assert dashboard.request("POST", "/v1/devices", {"token": "t"}) == (422, {"error": error})
        dashboard.answer_devices(503, text="upstream down")
        assert dashboard.request("POST", "/v1/devices", {"token": "t"}) == (503, "upstream down")
        dashboard.answer_devices()
        assert dashboard.request("POST", "/v1/devices", {"token": "t"})[0] == 201
        for bad in ({"status": 500}, {"status": "500", "text": "x"}, {"error": {}}, {"status": 400, "error": "x"}):
            assert dashboard.request("POST", "/__test/devices", bad)[0] == 400, bad

    @pytest.mark.parametrize("path", ["/auth/sign-in/email", "/auth/sign-in/social", "/auth/phone-number/verify",
                                      "/auth/sign-out"])
    def test_sign_in_and_out_stubs_answer(self, dashboard, path):
        status, body = dashboard.request("POST", path, {})
        assert status == 200 and body["ok"] is True

    def test_new_connections_see_earlier_messages_in_the_inbox(self, dashboard):
        dashboard.post_message("c9", "A brand new conversation")

        async def inbox():
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(dashboard.url("/v1/ws?token=demo-token")) as ws:
                    await ws.receive_json(timeout=5)
                    return (await ws.receive_json(timeout=5))["entries"]
        c9 = next(e for e in asyncio.run(inbox()) if e["id"] == "c9")
        assert c9["unread"] == 1 and c9["messages"][-1]["body"] == "A brand new conversation"

    def test_periodic_messages_arrive_when_enabled(self):
        port = _free_port()
        d = Dashboard(demo_server.make_app(test_hooks=True, message_interval=0.2), ports=(port,)).start()

        async def one_event():
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(d.url("/v1/ws?token=demo-token")) as ws:
                    await ws.receive_json(timeout=5)
                    await ws.receive_json(timeout=5)
                    return await ws.receive_json(timeout=5)
        try:
            assert asyncio.run(one_event())["event"]["type"] == "message.new"
        finally:
            d.stop()


@pytest.fixture
def dashboard_app(dashboard_app):
    """Adds a page standing in for the shell's preload: bootstrap object plus a recording IPC."""
    async def fake_shell(request):
        html = (demo_server.STATIC / "index.html").read_text()
        fake = """<script>
window.__QUILLMERE_DESKTOP = {appUrl: location.origin + '/', version: '9.9.9-test', flavour: 'test',
  platform: 'linux', nativeSound: true, notificationPermission: 'granted', push: false};
window.__calls = [];
window.__QUILLMERE_IPC = {invoke(command, args) {
  window.__calls.push({command, args});
  return command === 'notify' ? Promise.reject('notify failed on purpose') : Promise.resolve(null);
}};
</script>
<script>window.__DEMO_HOOKS = {"poll": "top"};</script><script src="/static/hooks.js"></script>"""
        return web.Response(text=html.replace("<!--HOOKS-->", fake), content_type="text/html")
    dashboard_app.router.add_get("/__test/fake-shell", fake_shell)
    return dashboard_app


def test_routes_added_by_tests_win_over_the_app_fallback(dashboard):
    status, html = dashboard.request("GET", "/__test/fake-shell")
    assert status == 200 and "__QUILLMERE_IPC" in html


@pytest.mark.skipif(not CHROMIUM, reason="chromium not installed")
class TestPageInHeadlessBrowser:
    """The page's own instrumentation and shell contract, in a real browser engine."""

    @pytest.fixture
    def browser(self, shell_env):
        def open_url(url):
            profile = shell_env.root / "chromium-profile"
            cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-default-apps", "--window-size=1280,800",
                   # Keeps the browser off every network but this machine's loopback.
                   "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"]
            return Shell(shell_env, cmd).start(url)
        return open_url

    def test_page_reports_its_load_and_runs_commands(self, dashboard, browser):
        browser(dashboard.url("/inbox/c2?x=1"))
        load = dashboard.wait_for(kind="load", timeout=20)
        assert load["frame"] == "top" and load["origin"] == APP_ORIGIN and load["href"].endswith("/inbox/c2?x=1")
        assert load["bootstrap"] is None and load["hasIpc"] is False and load["inIframe"] is False
        assert load["visibility"] == "visible" and load["dpr"] == 1 and load["innerWidth"] > 0
        assert dashboard.run_js("return document.getElementById('route').textContent") == "/inbox/c2?x=1"
        assert dashboard.run_js("return {a: [1, 'two']}") == {"a": [1, "two"]}
        assert dashboard.run_js("return undefined") is None
        with pytest.raises(JsError, match="^Error: boom$"):
            dashboard.run_js("throw new Error('boom')")
        with pytest.raises(JsError, match="^plain text$"):
            dashboard.run_js("return Promise.reject('plain text')")
        assert dashboard.run_js("await new Promise(r => setTimeout(r, 300)); return 'slow'") == "slow"

    def test_router_navigates_in_place_and_reports_routes(self, dashboard, browser):
        browser(dashboard.url("/inbox"))
        dashboard.wait_for(kind="load", timeout=20)
        dashboard.run_js("window.__marker = 1; return window.__quillmere.navigate('/customers/AbC-9?settings=profile')")
        dashboard.wait_for(kind="route", path="/customers/AbC-9?settings=profile", source="navigate")
        state = dashboard.run_js("""return {marker: window.__marker, title: document.querySelector('h1').textContent,
            settings: !document.getElementById('settings').hidden, path: location.pathname}""")
        assert state == {"marker": 1, "title": "Customer AbC-9", "settings": True, "path": "/customers/AbC-9"}
        assert dashboard.run_js("return window.__quillmere.navigate('http://localhost:8765/inbox')") is False
        dashboard.run_js("history.back()")
        dashboard.wait_for(kind="route", path="/inbox", source="popstate")
        assert len(dashboard.observations(kind="load")) == 1

    def test_page_works_without_the_shell_and_updates_the_inbox_live(self, dashboard, browser):
        browser(dashboard.url("/inbox"))
        dashboard.wait_for(kind="ws", event="open", timeout=20)
        dashboard.post_message("c3", "Is the blue one back?")
        first = dashboard.run_js("""for (let i = 0; i < 50; i++) {
              const li = document.querySelector('#inbox li');
              if (li && li.textContent.includes('Is the blue one back?')) return li.textContent;
              await new Promise(r => setTimeout(r, 100));
            } throw new Error('inbox not updated')""")
        assert "Aiko Tanaka" in first
        assert dashboard.run_js("return document.getElementById('desktop-badge').hidden") is True

    def test_page_drives_the_shell_api_and_ignores_its_errors(self, dashboard, browser):
        browser(dashboard.url("/__test/fake-shell"))
        load = dashboard.wait_for(kind="load", timeout=20)
        assert load["hasIpc"] is True and load["bootstrap"]["version"] == "9.9.9-test"
        dashboard.wait_for(kind="ws", event="open")
        assert dashboard.run_js("return document.getElementById('desktop-badge').textContent") == "Desktop app 9.9.9-test"
        wait_calls = lambda n: dashboard.run_js(  # noqa: E731
            f"for (let i = 0; i < 50 && window.__calls.length < {n}; i++) await new Promise(r => setTimeout(r, 100));"
            "return window.__calls")
        assert wait_calls(1) == [{"command": "set_badge", "args": {"count": 2, "needsHuman": 1, "waiting": 3}}]

        message = dashboard.post_message("c2", "Where is my parcel?")
        assert wait_calls(3)[1:] == [
            {"command": "set_badge", "args": {"count": 3, "needsHuman": 1, "waiting": 3}},
            {"command": "notify", "args": {"title": "Tomás Ferreira", "body": message["body"], "url": "/inbox/c2",
                                                  "reply": True}}]
        # notify rejected; the page must carry on handling messages.
        dashboard.post_message("c2", "Hello?")
        assert [c["args"]["count"] for c in wait_calls(5) if c["command"] == "set_badge"] == [2, 3, 4]

        # Opening the conversation reads it: its notifications go, and the count with it.
        dashboard.run_js("window.__quillmere.navigate('/inbox/c2')")
        calls = wait_calls(7)
        assert calls[5:] == [{"command": "dismiss_notifications", "args": {"url": "/inbox/c2"}},
                             {"command": "set_badge", "args": {"count": 2, "needsHuman": 1, "waiting": 3}}]

    def test_shell_events_are_reported(self, dashboard, browser):
        browser(dashboard.url("/inbox"))
        dashboard.wait_for(kind="load", timeout=20)
        dashboard.run_js("""
            window.dispatchEvent(new CustomEvent('quillmere:push', {detail: {enabled: true}}));
            document.dispatchEvent(new CustomEvent('quillmere:notification-permission',
                                                   {detail: 'denied', bubbles: true}));""")
        dashboard.wait_for(kind="event", name="quillmere:push", detail={"enabled": True})
        dashboard.wait_for(kind="event", name="quillmere:notification-permission", detail="denied")
        time.sleep(0.3)
        assert len(dashboard.observations(kind="event")) == 2  # a bubbling event counts once

    @pytest.mark.parametrize("sandbox, origin", [(0, FOREIGN_ORIGIN), (1, "null")])
    def test_framed_pages_report_and_take_commands_by_origin(self, dashboard, browser, sandbox, origin):
        src = FOREIGN_ORIGIN + "/__test/page?title=Framed"
        browser(dashboard.url(f"/__test/iframe?sandbox={sandbox}&src=" + quote(src, safe="")))
        framed = dashboard.wait_for(kind="load", frame="iframe", timeout=20)
        assert framed["origin"] == origin and framed["inIframe"] is True and framed["title"] == "Framed"
        assert dashboard.wait_for(kind="load", frame="top")["origin"] == APP_ORIGIN
        assert dashboard.run_js("return [self.origin, window === top]", frame="iframe", origin=origin) \
            == [origin, False]
        assert dashboard.run_js("return self.origin") == APP_ORIGIN
        with pytest.raises(JsError, match="TypeError"):
            dashboard.run_js("return window.__QUILLMERE_IPC.invoke('app_info')", frame="iframe", origin=origin)


class TestDesktopSession:
    def test_session_has_screen_window_manager_and_private_bus(self, desktop, shell_env):
        with desktop.xlib() as d:
            screen = d.screen()
            assert (screen.width_in_pixels, screen.height_in_pixels) == SCREEN
            wm = screen.root.get_full_property(d.intern_atom("_NET_SUPPORTING_WM_CHECK"), 0).value[0]
            name = d.create_resource_object("window", wm).get_full_property(d.intern_atom("_NET_WM_NAME"), 0)
            assert name.value == b"Openbox"
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                             env=shell_env.env, capture_output=True, text=True, timeout=10)
        assert out.returncode == 0, out.stderr
        assert desktop.dbus_address != os.environ.get("DBUS_SESSION_BUS_ADDRESS")

    def test_user_environment_is_fresh_and_private(self, shell_env):
        env = shell_env.env
        assert env["HOME"] == str(shell_env.home) and not any(shell_env.data_home.iterdir())
        assert (shell_env.runtime_dir.stat().st_mode & 0o777) == 0o700
        for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            assert var not in env
        # System data stays reachable (icons, mime database), only app associations are hidden.
        data_dirs = env["XDG_DATA_DIRS"].split(":")
        assert any(Path(d, "mime").resolve() == Path("/usr/share/mime") for d in data_dirs)
        assert not any(Path(d, "applications").exists() for d in data_dirs)
        assert env["QTWEBENGINE_CHROMIUM_FLAGS"] == "--disable-gpu" and env["QUILLMERE_LOG"] == "debug"
        assert (os.getuid() == 0) == (env.get("QTWEBENGINE_DISABLE_SANDBOX") == "1")
        dirs = (shell_env.config_home / "user-dirs.dirs").read_text()
        assert f'XDG_DOWNLOAD_DIR="{shell_env.download_dir}"' in dirs

    def test_a_private_system_bus_is_the_tests_own_and_ends_with_it(self, shell_env):
        bus = PrivateBus(shell_env.root, "system")
        try:
            assert bus.address not in (os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"),
                                       shell_env.env["DBUS_SESSION_BUS_ADDRESS"])
            conn = dbus.bus.BusConnection(bus.address)
            # Any name may be taken on it, the login manager's too.
            assert conn.request_name("org.freedesktop.login1") == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER
            conn.close()
        finally:
            bus.stop()
        assert not _alive(bus.pid)
        with pytest.raises(dbus.DBusException):
            dbus.bus.BusConnection(bus.address)

    @pytest.mark.parametrize("url", ["https://help.quillmere.example/a?b=1&c=%20d", "http://example.invalid/",
                                     "mailto:support@quillmere.example?subject=Hi%20there"])
    def test_real_xdg_open_hands_web_and_mail_links_to_browser(self, shell_env, url):
        scheme = url.split(":", 1)[0]
        query = subprocess.run(["xdg-mime", "query", "default", f"x-scheme-handler/{scheme}"],
                               env=shell_env.env, capture_output=True, text=True, timeout=10)
        assert query.stdout.strip() == "", (
            f"a desktop file handles {scheme}: xdg-open would launch it instead of $BROWSER")
        r = subprocess.run(["xdg-open", url], env=shell_env.env, capture_output=True, text=True, timeout=20)
        assert r.returncode == 0, r.stderr
        assert shell_env.opened_urls() == [url]


class TestShellHelper:
    """The Shell helper driven against a stand-in X client."""

    def test_window_lifecycle_and_screenshot(self, shell_env):
        s = Shell(shell_env, STANDIN).start()
        s.wait_window()
        s.wait_log("window mapped")
        st = s.window_state()
        assert st["title"] == "Quillmere" and st["wm_class"] == ("quillmere-desktop", "Quillmere")
        assert st["viewable"] and not st["minimized"] and st["wm_state"] == "normal"
        x, y, w, h = s.geometry()
        assert (w, h) == (900, 600) and 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1]

        assert _png_pixel(s.screenshot(window=False), x + w // 2, y + h // 2) == (0x33, 0x66, 0xCC)
        window_png = s.screenshot()
        assert _png_pixel(window_png, 0, 0) == _png_pixel(window_png, w - 1, h - 1) == (0x33, 0x66, 0xCC)

        s.minimize()
        _until(lambda: s.is_minimized() and not s.is_viewable())
        assert s.window_state()["wm_state"] == "iconic"
        s.activate()
        _until(lambda: s.is_viewable() and not s.is_minimized() and s.is_active())

        mark = s.log_mark()
        s.close_window()
        s.wait_log("close requested", since=mark)
        assert s.wait_exit() == 0
        with pytest.raises(AssertionError, match="exited"):
            s.wait_log("never printed", timeout=1)

    def test_hidden_start_signals_and_second_instances(self, shell_env):
        s = Shell(shell_env, STANDIN).start(hidden=True)
        s.wait_log("started")
        w = s.wait_window(viewable=False)
        assert w is not None and not s.is_viewable()
        assert s.launch_second("--version")[0] == 3
        assert s.second_output().strip() == "standin 0.0"
        assert s.terminate(signal.SIGTERM) == 0 and "terminated" in s.log_text("stderr")
        s.start()
        s.wait_window()
        assert len(s.runs) == 2 and "window mapped" in s.log_text() and "terminated" not in s.log_text()
        assert s.kill() == -signal.SIGKILL

    def test_second_instance_that_never_exits_is_reported_and_killed(self, shell_env):
        s = Shell(shell_env, ["/bin/sleep"])
        with pytest.raises(AssertionError, match="still running"):
            s.launch_second("300", timeout=0.5)
        proc = s._others[0][0]
        assert proc.poll() is not None

    def test_cleanup_ends_the_whole_process_tree(self, shell_env):
        pids = shell_env.root / "pids"
        s = Shell(shell_env, ["/bin/sh", "-c", f"sleep 300 & echo $! >> {pids}; "
                                                f"setsid sleep 301 & echo $! >> {pids}; wait"]).start()
        _until(lambda: pids.exists() and len(pids.read_text().split()) == 2)
        children = [int(p) for p in pids.read_text().split()]
        assert all(_alive(p) for p in children)
        s.cleanup()
        assert not s.running and not any(_alive(p) for p in children)


def _until(fn, timeout=10):
    deadline = time.monotonic() + timeout
    while not fn():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.05)


def _png_pixel(path, x, y):
    """RGB at (x, y) of an 8-bit RGB PNG whose rows all use filter 0, as the harness writes them."""
    data = path.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width = struct.unpack(">I", body[:4])[0]
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    row = 1 + width * 3
    assert raw[y * row] == 0
    start = y * row + 1 + x * 3
    return tuple(raw[start:start + 3])


class TestBuildUnderTest:
    """What the suite runs: the build --shell-build names, and that build's engine's renderers."""

    @pytest.mark.parametrize("argv0, renderer", [
        ("/usr/lib/qt6/libexec/QtWebEngineProcess --type=renderer --lang=en", True),  # Chromium's one-string argv
        ("/usr/lib/qt6/libexec/QtWebEngineProcess --type=gpu-process", False),
        ("/usr/lib/qt6/libexec/QtWebEngineProcess --type=utility", False),
        ("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", True),
        ("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", False),
        ("quillmere-desktop", False),
    ])
    def test_a_renderer_is_known_by_its_engines_name(self, argv0, renderer):
        proc = subprocess.Popen(["bash", "-c", 'exec -a "$0" sleep 60', argv0])
        try:
            wait_until(lambda: Path(f"/proc/{proc.pid}/cmdline").read_bytes().startswith(argv0.encode()), 10,
                       message="the process renamed")
            assert page_renderers([proc.pid]) == ([proc.pid] if renderer else [])
        finally:
            proc.kill()
            proc.wait()
        assert page_renderers([proc.pid]) == [], "a renderer that ended is none"

    @pytest.mark.parametrize("option, variable, expected", [
        (None, None, "{default}/tests/quillmere-desktop-tls-test"),
        (None, "/ctest/tls", "/ctest/tls"),  # ctest's variables
        ("/other/build", "/ctest/tls", "/other/build/tests/quillmere-desktop-tls-test"),  # the option wins
        ("{tmp}/quillmere-desktop", None, "{tmp}/tests/quillmere-desktop-tls-test"),  # a binary: its build folder
    ])
    def test_the_option_picks_the_build_and_its_test_builds(self, monkeypatch, tmp_path, option, variable, expected):
        monkeypatch.setattr(harness_shell, "_build", {"dir": harness_shell.DEFAULT_BIN.parent})
        (tmp_path / "quillmere-desktop").write_text("")
        if variable:
            monkeypatch.setenv("QUILLMERE_TLS_TEST_BIN", variable)
        else:
            monkeypatch.delenv("QUILLMERE_TLS_TEST_BIN", raising=False)
        if option:
            use_build(option.format(tmp=tmp_path))
        found = build_file("tests/quillmere-desktop-tls-test", "QUILLMERE_TLS_TEST_BIN")
        assert found == Path(expected.format(default=harness_shell.DEFAULT_BIN.parent, tmp=tmp_path.resolve()))

    def test_what_webkit_lacks_is_skipped_there_with_its_reason_and_runs_elsewhere(self, tmp_path):
        """A test of a behaviour marked as missing on WebKitGTK, a marked case of another, and an
        unmarked test, run by the suite's own conftest against the build under test."""
        (tmp_path / "test_marked.py").write_text(
            "import pytest\n"
            "@pytest.mark.not_on_webkit_yet('no spelling menu')\n"
            "def test_marked(): pass\n"
            "@pytest.mark.parametrize('case', [1, pytest.param(2, marks=pytest.mark.not_on_webkit_yet('no full screen'))])\n"
            "def test_cases(case): pass\n"
            "def test_plain(): pass\n")
        (tmp_path / "test_unsaid.py").write_text(
            "import pytest\n@pytest.mark.not_on_webkit_yet\ndef test_unsaid(): pass\n")

        def run(name):
            return subprocess.run(
                [sys.executable, "-m", "pytest", "-q", "-rs", "-p", "conftest", "-p", "no:cacheprovider",
                 f"--shell-build={harness_shell.shell_binary_path()}", str(tmp_path / name)],
                cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(Path(__file__).parent)), capture_output=True,
                text=True, timeout=120)

        marked = run("test_marked.py")
        if harness_shell.shell_engine() == "webkit":
            assert marked.returncode == 0 and "2 passed, 2 skipped" in marked.stdout, marked.stdout
            assert "not on the WebKitGTK build yet: no spelling menu" in marked.stdout
            assert "not on the WebKitGTK build yet: no full screen" in marked.stdout
        else:
            assert marked.returncode == 0 and "4 passed" in marked.stdout and "skipped" not in marked.stdout, \
                marked.stdout
        unsaid = run("test_unsaid.py")
        assert unsaid.returncode == pytest.ExitCode.USAGE_ERROR, unsaid.stdout + unsaid.stderr
        assert "not_on_webkit_yet takes one text saying what is missing" in unsaid.stderr
