"""Downloads and printing on the real binary.

Downloads the dashboard starts (links, attachments, blob: and data: URLs) land in the user's
Downloads folder under a cleaned, unique name, reported by a notification, a log line and the
launcher's progress bar. print_html shows the HTML in a window of its own, opens the print dialog
once it has loaded, and keeps that page from navigating, opening windows or reaching the bridge.

What the engine hands the shell (Qt 6.4): the raw name from the `download` attribute, from a
Content-Disposition filename or filename*, or from the URL's last segment (percent-decoded), with
none of `" * : < > ? \\ |` rewritten. Qt's own target path already splits at "/" and numbers an
existing name "report (1).pdf", so only the shell's cleaning turns these into what the user sees.
"""
import asyncio
import base64
import json
import re
import socket
import struct
import time
import urllib.parse

import pytest
from aiohttp import web
from Xlib import Xatom

from harness_dashboard import APP_ORIGIN, demo_server
from harness_desktop import wait_until
from harness_shell import shell_engine
from test_badge import launcher  # noqa: F401  (a fixture)
from test_notifications import invoke, server, started  # noqa: F401  (server: a fixture)

LOG_DOWNLOAD = r"INFO\s+quillmere_desktop_lib::window: download (?P<url>.+?) \u2192 (?P<path>.+)$"
SAVED = "Saved to Downloads"
FAILED = "Download failed"


def payload(key, size):
    """The bytes a server route sends for `key`: distinct per download, so a swapped file shows."""
    unit = f"{key}|".encode()
    return (unit * (size // len(unit) + 1))[:size]


def disposition(name):
    return "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")


class HeldDownloads:
    """Decisions for held downloads, made by the test: "finish" sends the rest, "abort" resets the line."""

    def __init__(self):
        self.decisions = {}
        self.events = {}

    def event(self, key):
        # Created on first use, inside the server's own event loop.
        return self.events.setdefault(key, asyncio.Event())

    def decide(self, key, how):
        self.decisions[key] = how
        self.event(key).set()


@pytest.fixture
def dashboard_app(dashboard_app):
    state = dashboard_app[demo_server.STATE]
    held = HeldDownloads()

    def hang_up(request, how):
        """"close": the body just stops short (the engine restarts such a download a few times by
        itself); "reset": the connection is reset (the engine gives up at once)."""
        if how == "reset":
            request.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                                  struct.pack("ii", 1, 0))
        request.transport.abort()

    def headers(request, size):
        h = {"Content-Type": "application/octet-stream", "Content-Length": str(size), "Cache-Control": "no-store"}
        if "name" in request.query:
            h["Content-Disposition"] = disposition(request.query["name"])
        return h

    def seen(request, route):
        state.observe({"kind": "download-request", "route": route, "key": request.match_info["key"],
                       "range": request.headers.get("Range")})

    async def file(request):
        """An attachment answered at once."""
        seen(request, "file")
        body = payload(request.match_info["key"], 64)
        return web.Response(body=body, headers=headers(request, len(body)))

    async def bare(request):
        """No Content-Disposition: the engine names it after the URL's last segment."""
        seen(request, "bare")
        body = payload(request.match_info["key"], 64)
        return web.Response(body=body, content_type="application/octet-stream")

    async def held_route(request):
        """Headers and the first `head` bytes, then waits for the test's decision."""
        seen(request, "held")
        key, size, head = request.match_info["key"], int(request.query["size"]), int(request.query["head"])
        body = payload(key, size)
        response = web.StreamResponse(headers=headers(request, size))
        await response.prepare(request)
        await response.write(body[:head])
        await held.event(key).wait()
        if held.decisions[key] == "abort":
            hang_up(request, "reset")
            return response
        await response.write(body[head:])
        await response.write_eof()
        return response

    async def slow(request):
        """The whole body in `chunks` pieces, `pause` seconds apart."""
        seen(request, "slow")
        key, size = request.match_info["key"], int(request.query["size"])
        chunks, pause = int(request.query["chunks"]), float(request.query["pause"])
        body = payload(key, size)
        response = web.StreamResponse(headers=headers(request, size))
        await response.prepare(request)
        step = -(-size // chunks)
        for start in range(0, size, step):
            if start:
                await asyncio.sleep(pause)
            await response.write(body[start:start + step])
        await response.write_eof()
        return response

    async def broken(request):
        """Promises `size` bytes, sends `sent` of them, then hangs up as `how` says."""
        seen(request, "broken")
        key, size, sent = request.match_info["key"], int(request.query["size"]), int(request.query["sent"])
        response = web.StreamResponse(headers=headers(request, size))
        await response.prepare(request)
        await response.write(payload(key, size)[:sent])
        await asyncio.sleep(0.2)
        hang_up(request, request.query["how"])
        return response

    async def release(request):
        data = json.loads(await request.text())
        held.decide(data["key"], data["how"])
        return web.json_response({"ok": True})

    async def escape(request):
        """Where the printed page tries to go: reaching it at all is the failure."""
        state.observe({"kind": "escape", "via": request.query.get("via"), "path": request.path_qs})
        return web.Response(text="<!doctype html><title>Escaped</title><h1>Escaped</h1>", content_type="text/html")

    r = dashboard_app.router
    r.add_get("/__test/dl/file/{key}", file)
    r.add_get("/__test/dl/bare/{key}", bare)
    r.add_get("/__test/dl/held/{key}", held_route)
    r.add_get("/__test/dl/slow/{key}", slow)
    r.add_get("/__test/dl/broken/{key}", broken)
    r.add_post("/__test/dl/release", release)
    r.add_get("/__test/print-escape", escape)
    return dashboard_app


# --- starting downloads from the page ----------------------------------------------------------

# Left out of the document: the dashboard routes clicks on its own links itself.
CLICK = """const a = document.createElement('a');
a.href = %s;
const name = %s;
if (name !== null) a.download = name;
a.click();
return 1;"""


def start_download(dashboard, kind, name, key, **query):
    """Start a download from the dashboard page, as its own script would; returns (content, URL prefix).

    kind: "blob" and "data" (an <a download=name> on a URL the page builds), "attachment" (a link to
    an answer with Content-Disposition), "url" (a link whose last path segment is the name, which is
    then the key too), and "held", "slow", "broken" (links to the server routes of those names).
    """
    if kind in ("blob", "data"):
        text = f"{kind} {key}\n"
        if kind == "blob":
            href = f"URL.createObjectURL(new Blob([{json.dumps(text)}], {{type: 'application/octet-stream'}}))"
            prefix = f"blob:{APP_ORIGIN}/"
        else:
            prefix = "data:application/octet-stream;base64,"
            href = json.dumps(prefix + base64.b64encode(text.encode()).decode())
        dashboard.run_js(CLICK % (href, json.dumps(name)))
        return text.encode(), prefix
    if kind == "url":
        prefix = f"{APP_ORIGIN}/__test/dl/bare/"
        dashboard.run_js(CLICK % (json.dumps(prefix + urllib.parse.quote(key, safe="")), "null"))
        return payload(key, 64), prefix
    route = "file" if kind == "attachment" else kind
    prefix = f"{APP_ORIGIN}/__test/dl/{route}/{key}?"
    dashboard.run_js(CLICK % (json.dumps(prefix + urllib.parse.urlencode(dict(query, name=name))), "null"))
    return payload(key, int(query.get("size", 64))), prefix


def download_lines(shell):
    """(url, path) of every "download … → …" log line so far."""
    return [(m["url"], m["path"]) for m in re.finditer(LOG_DOWNLOAD, shell.log_text(), re.M)]


def wait_download_line(shell, url_prefix, timeout=10):
    """The saved path the shell logged for the download whose URL starts with url_prefix."""
    return wait_until(lambda: next((p for u, p in download_lines(shell) if u.startswith(url_prefix)), None),
                      timeout, message=f"a download line for {url_prefix} (so far: {download_lines(shell)})")


def wait_file(path, content, timeout=10):
    def done():
        try:
            return path.read_bytes() == content
        except OSError:
            return False
    wait_until(done, timeout, message=f"{path.name!r} with its content "
                                      f"(folder: {sorted(p.name for p in path.parent.iterdir())})")


def release(dashboard, key, how):
    status, reply = dashboard.request("POST", "/__test/dl/release", {"key": key, "how": how})
    assert status == 200, reply


def wait_requested(dashboard, *keys, timeout=10):
    for key in keys:
        dashboard.wait_for(kind="download-request", key=key, timeout=timeout)


def viewable_windows(shell):
    """The shell's viewable top-levels: id, title, whether it is a dialog, and what it is transient for."""
    out = []
    for w in shell.windows():
        if not shell._viewable(w):
            continue
        types = [shell.x.get_atom_name(a) for a in (shell._prop(w, "_NET_WM_WINDOW_TYPE", Xatom.ATOM) or [])]
        transient = shell._prop(w, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        out.append({"id": w.id, "title": shell._title(w), "dialog": "_NET_WM_WINDOW_TYPE_DIALOG" in types,
                    "transient_for": int(transient[0]) if transient is not None and len(transient) else None})
    return out


# --- names, folder and log --------------------------------------------------------------------

# (how the page starts it, the engine's suggested name, the name it is saved under), in order: the
# later rows meet the names the earlier ones took.
NAMING = [
    ("blob", "a:b?.txt", "a_b_.txt"),
    ("attachment", 'x"*/:<>?\\|y.txt', "x_________y.txt"),
    ("data", " .env ", "env"),
    ("blob", " \t..hidden.cfg\n", "hidden.cfg"),
    ("url", "some:name?.csv", "some_name_.csv"),
    ("blob", "...", "download"),
    ("attachment", "   ", "download (2)"),
    ("blob", "README", "README"),
    ("data", "README", "README (2)"),
    ("attachment", "report.pdf", "report.pdf"),
    ("blob", "report.pdf", "report (2).pdf"),
    ("url", "report.pdf", "report (3).pdf"),
    ("attachment", "archive.tar.gz", "archive.tar (2).gz"),  # the user's own archive.tar.gz is there
    ("blob", "a|b*.txt", "a_b_ (2).txt"),  # clean, it is the first row's name
]


def naming():
    """NAMING for the engine under test. WebKit's page process makes a blob's name a header value and
    drops the download when the name holds a line break: there that name ends in a tab instead,
    which is trimmed all the same. It also trims the dots around a `download` attribute and, of one
    made of dots only, proposes no name at all (the shell then takes the blob's id): there the
    dots-only name comes as an attachment's, which reaches the shell as the server sent it."""
    if shell_engine() != "webkit":
        return NAMING
    return [("attachment" if name == "..." else how, name.replace("\n", "\t"), expected)
            for how, name, expected in NAMING]


def test_downloads_are_saved_unasked_under_clean_unique_names(shell, dashboard):
    folder = shell.env.download_dir
    (folder / "archive.tar.gz").write_bytes(b"the user's own archive")
    started(shell, dashboard)
    shell.wait_window()
    windows = viewable_windows(shell)
    for i, (how, name, expected) in enumerate(naming()):
        content, url_prefix = start_download(dashboard, how, name, name if how == "url" else f"n{i}")
        wait_file(folder / expected, content)
        logged = {path: url for url, path in download_lines(shell)}
        assert logged.get(str(folder / expected), "").startswith(url_prefix), (name, download_lines(shell))
    # Nothing else: no folder made of a "/" in a name, no partial file left, the user's file untouched.
    assert sorted(p.name for p in folder.iterdir()) == sorted([e for _, _, e in NAMING] + ["archive.tar.gz"])
    assert (folder / "archive.tar.gz").read_bytes() == b"the user's own archive"
    assert len(download_lines(shell)) == len(NAMING)
    # Saved without a question: no dialog came up.
    assert viewable_windows(shell) == windows


def test_two_downloads_of_one_name_at_once_get_two_names(shell, dashboard, server):
    folder = shell.env.download_dir
    started(shell, dashboard, hidden=True)
    contents, paths = {}, {}
    for key in ("k1", "k2"):
        contents[key], prefix = start_download(dashboard, "held", "x.pdf", key, size=120_000, head=60_000)
        wait_requested(dashboard, key)
        paths[key] = wait_download_line(shell, prefix)
    # Both are in flight, neither has finished: each already has a name of its own.
    assert sorted(paths.values()) == [str(folder / "x (2).pdf"), str(folder / "x.pdf")]
    assert server.notifications() == []
    for key in ("k2", "k1"):
        release(dashboard, key, "finish")
    for key in ("k1", "k2"):
        wait_file(folder / paths[key].rsplit("/", 1)[1], contents[key])
    shown = server.wait_count(2)
    assert sorted((n["summary"], n["body"]) for n in shown) == [(SAVED, "x (2).pdf"), (SAVED, "x.pdf")]
    assert sorted(p.name for p in folder.iterdir()) == ["x (2).pdf", "x.pdf"]


def notified(server, n, timeout=10):
    """(summary, body) of the first n notifications, once that many have arrived."""
    try:
        shown = server.wait_count(n, timeout)
    except AssertionError:
        raise AssertionError(f"{n} notification(s) expected within {timeout}s, got "
                             f"{[(x['summary'], x['body']) for x in server.notifications()]}") from None
    return [(x["summary"], x["body"]) for x in shown[:n]]


def test_a_notification_names_each_saved_file(shell, dashboard, server):
    started(shell, dashboard, hidden=True)
    start_download(dashboard, "attachment", "report.pdf", "r1")
    assert notified(server, 1) == [(SAVED, "report.pdf")]
    start_download(dashboard, "blob", "report.pdf", "r2")
    assert notified(server, 2) == [(SAVED, "report.pdf"), (SAVED, "report (2).pdf")]


# A server that promises more than it sends: it resets the line (the engine gives up at once), or the
# body just stops short (the engine starts the download over by itself a few times, then gives up).
@pytest.mark.parametrize("how", ["reset", "close"])
def test_a_download_cut_short_ends_as_failed(shell, dashboard, server, how):
    folder = shell.env.download_dir
    started(shell, dashboard, hidden=True)
    _, prefix = start_download(dashboard, "broken", "cut.bin", "b1", size=100_000, sent=30_000, how=how)
    assert notified(server, 1) == [(FAILED, "cut.bin could not be saved.")]
    # One download for the user, however often the engine tried: one name, one line, one notice.
    assert [p for u, p in download_lines(shell) if u.startswith(prefix)] == [str(folder / "cut.bin")]
    time.sleep(1)
    assert len(server.notifications()) == 1, server.notifications()
    assert not (folder / "cut.bin").exists(), "a truncated file must not pose as saved"


# --- launcher progress -------------------------------------------------------------------------

def test_launcher_shows_progress_until_the_last_download_ends(shell, dashboard, launcher):
    folder = shell.env.download_dir
    started(shell, dashboard)

    def shown_from(since):
        """Updates from the first that shows the bar (one before it may still be the page's own badge)."""
        wait_until(lambda: any(visible for _, visible in launcher.progress(since)), 10, message="progress shown")
        return since + next(i for i, u in enumerate(launcher.signals()[since:]) if u.get("progress-visible"))

    def hidden(since):
        wait_until(lambda: not launcher.progress(since)[-1][1], 10,
                   message=f"progress hidden after the last download (updates: {launcher.progress(since)})")
        time.sleep(0.5)
        updates = launcher.progress(since)
        first_hidden = next(i for i, (_, visible) in enumerate(updates) if not visible)
        assert not any(visible for _, visible in updates[first_hidden:]), f"shown again: {updates}"
        return updates[:first_hidden]

    # One download, coming in slowly: the bar moves forward, then goes.
    since = len(launcher.signals())
    content, _ = start_download(dashboard, "slow", "slow1.bin", "s1", size=300_000, chunks=6, pause=0.3)
    since = shown_from(since)
    wait_file(folder / "slow1.bin", content)
    running = hidden(since)
    values = [p for p, _ in running]
    assert all(isinstance(p, float) and 0 <= p <= 1 for p in values), running
    assert values == sorted(values) and any(0 < p < 1 for p in values), running

    # Two: one stalls half-way, the other finishes beside it. The bar stays until the stalled one fails.
    since = len(launcher.signals())
    _, prefix = start_download(dashboard, "held", "stalled.bin", "h1", size=400_000, head=200_000)
    wait_requested(dashboard, "h1")
    wait_download_line(shell, prefix)
    since = shown_from(since)
    content, _ = start_download(dashboard, "slow", "slow2.bin", "s2", size=300_000, chunks=6, pause=0.25)
    wait_file(folder / "slow2.bin", content)
    time.sleep(0.7)
    running = launcher.progress(since)
    assert all(visible and 0 <= p <= 1 for p, visible in running), running
    release(dashboard, "h1", "abort")
    hidden(since)


# --- printing ----------------------------------------------------------------------------------

BEACON = """<script>
function report(phase, extra) {
  return fetch('%s/__observe', {method: 'POST', keepalive: true, body: JSON.stringify(Object.assign({
    kind: 'printed', tag: %%s, phase: phase, href: location.href, ipc: typeof window.__QUILLMERE_IPC,
    desktop: typeof window.__QUILLMERE_DESKTOP, transport: typeof window.qt}, extra))}).catch(() => {});
}
addEventListener('load', () => report('load'));
addEventListener('click', (ev) => report('clicked', {trusted: ev.isTrusted}));
</script>""" % APP_ORIGIN

ESCAPES = """<a id="l" href="%(o)s/__test/print-escape?via=link"
   style="display:block;position:fixed;inset:0;font-size:48px">Open the inbox</a>
<script>
addEventListener('load', () => {
  window.open('%(o)s/__test/print-escape?via=open');
  window.open('https://example.org/from-print');
  setTimeout(() => document.getElementById('l').click(), 300);
  setTimeout(() => { location = '%(o)s/__test/print-escape?via=location'; }, 600);
  setTimeout(() => report('after'), 1500);
});
</script>""" % {"o": APP_ORIGIN}


def printed(tag, body="", escapes=False):
    """HTML for print_html that reports its load (and what it can reach) to the dashboard server."""
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>Page title {tag}</title>"
            f"{BEACON % json.dumps(tag)}</head><body>{body}{ESCAPES if escapes else ''}</body></html>")


def print_windows(shell, main_id):
    """The shell's viewable top-levels other than the main window, split into (windows, dialogs)."""
    others = [w for w in viewable_windows(shell) if w["id"] != main_id]
    return [w for w in others if not w["dialog"]], [w for w in others if w["dialog"]]


def wait_print_window(shell, main_id, title, timeout=10):
    """Wait until exactly one print window is up and it has `title` (a str, or a set of accepted titles)."""
    accepted = {title} if isinstance(title, str) else title

    def one():
        windows, _ = print_windows(shell, main_id)
        return windows[0] if len(windows) == 1 and windows[0]["title"] in accepted else None
    return wait_until(one, timeout, message=f"one print window titled {title!r} "
                                            f"(windows: {viewable_windows(shell)})")


def test_print_html_opens_its_window_then_the_print_dialog(shell, dashboard):
    started(shell, dashboard)
    main = shell.wait_window().id
    main_title = shell._title(shell.find_window())
    assert invoke(dashboard, "print_html", {"html": printed("p1", "<h1>Invoice 7</h1>"), "title": "Invoice 7"}) is None
    window = wait_print_window(shell, main, "Invoice 7")
    load = dashboard.wait_for(kind="printed", tag="p1", phase="load", timeout=10)
    # The printed page is not the dashboard: no bridge, no bootstrap object.
    assert (load["ipc"], load["desktop"]) == ("undefined", "undefined")

    dialog = wait_until(lambda: print_windows(shell, main)[1], 10, message="the print dialog")
    after_load = time.time() - load["t"]
    assert 0.3 <= after_load < 3, f"dialog {after_load:.2f}s after the page loaded"
    assert len(dialog) == 1 and dialog[0]["transient_for"] == window["id"], viewable_windows(shell)

    # The window keeps its given title; the dashboard stays where it was, in the main window.
    assert print_windows(shell, main)[0] == [window]
    assert shell._title(shell.x.create_resource_object("window", main)) == main_title
    assert dashboard.run_js("return location.origin") == APP_ORIGIN


def test_every_window_is_known_by_the_desktop_entry_id(shell, dashboard):
    """X11 docks match windows to the desktop entry by WM_CLASS: the main window, the print
    window and its dialog all carry the entry's id, so they group under its icon and name."""
    ident = "com.orvane.quillmere.desktop"
    started(shell, dashboard)
    main = shell.wait_window().id
    assert invoke(dashboard, "print_html", {"html": printed("c1", "<h1>Invoice 7</h1>"), "title": "Invoice 7"}) is None
    wait_print_window(shell, main, "Invoice 7")
    wait_until(lambda: print_windows(shell, main)[1], 10, message="the print dialog")
    classes = {w["id"]: shell._wm_class(shell.x.create_resource_object("window", w["id"]))
               for w in viewable_windows(shell)}
    assert len(classes) == 3 and set(classes.values()) == {(ident, ident)}, classes


def test_print_html_past_the_engines_url_limit(shell, dashboard):
    """Three megabytes of HTML, more than the engine takes in a URL: the whole page is printed."""
    started(shell, dashboard)
    main = shell.wait_window().id
    head, tail = printed("big", "@body@").split("@body@")
    end = ("<p id='end'>Ende \u2013 M\u00e4rz</p><script>addEventListener('load', () => report('end', "
           "{end: document.getElementById('end').textContent, size: document.documentElement.outerHTML.length}));"
           "</script>")
    # Made in the page: the test hooks take no request of that size.
    reply = dashboard.run_js(
        f"const html = {json.dumps(head)} + ('<p>' + 'Lorem ipsum dolor sit amet. '.repeat(40) + '</p>')"
        f".repeat(2700) + {json.dumps(end + tail)};"
        "return await window.__QUILLMERE_IPC.invoke('print_html', {html, title: 'Three megabytes'})"
        ".then(v => ({ok: true, value: v, size: html.length}), e => ({ok: false, error: String(e)}));")
    assert reply["ok"] and reply["value"] is None and reply["size"] > 3_000_000, reply
    window = wait_print_window(shell, main, "Three megabytes", timeout=20)
    shown = dashboard.wait_for(kind="printed", tag="big", phase="end", timeout=20)
    assert shown["end"] == "Ende \u2013 M\u00e4rz" and shown["size"] > 3_000_000, shown
    # Served by the shell under an address of its own: not the start page, so no bridge either.
    assert shown["href"].startswith("app://document/"), shown
    assert (shown["ipc"], shown["desktop"], shown["transport"]) == ("undefined",) * 3, shown
    dialog = wait_until(lambda: print_windows(shell, main)[1], 10, message="the print dialog")
    assert [d["transient_for"] for d in dialog] == [window["id"]], viewable_windows(shell)


def test_the_printed_page_cannot_leave_or_open_windows(shell, dashboard):
    started(shell, dashboard)
    main = shell.wait_window().id
    mark = dashboard.mark()
    assert invoke(dashboard, "print_html", {"html": printed("p2", escapes=True), "title": "Escape"}) is None
    window = wait_print_window(shell, main, "Escape")
    load = dashboard.wait_for(kind="printed", tag="p2", phase="load", after=mark, timeout=10)
    # A scripted link click, window.open and location were all tried by now; the page is still the same.
    after = dashboard.wait_for(kind="printed", tag="p2", phase="after", after=mark, timeout=10)
    assert after["href"] == load["href"]

    # And a real click on the link, once the print dialog is out of the way (the window stays).
    (dialog,) = wait_until(lambda: print_windows(shell, main)[1], 10, message="the print dialog")
    shell.dismiss(dialog["id"], "Escape")
    assert not print_windows(shell, main)[1]
    shell.xdotool("windowactivate", "--sync", window["id"])
    shell.xdotool("mousemove", "--window", window["id"], 200, 200, "click", "1")
    dashboard.wait_for(kind="printed", tag="p2", phase="clicked", trusted=True, after=mark, timeout=10)
    time.sleep(1)
    assert dashboard.observations(mark, kind="escape") == []
    assert shell.env.opened_urls() == []
    assert print_windows(shell, main) == ([window], []), viewable_windows(shell)
    assert dashboard.run_js("return location.origin") == APP_ORIGIN


def test_print_titles_and_a_single_print_window(shell, dashboard):
    started(shell, dashboard)
    main = shell.wait_window().id
    for n, (args, title) in enumerate([
            ({"title": "Invoice 7"}, "Invoice 7"),
            ({}, "Print"),
            # An empty title stays empty: on X11, Qt then shows the application's name instead.
            ({"title": ""}, {"", "quillmere-desktop"}),
            ({"title": "Invoice 8"}, "Invoice 8")]):
        assert invoke(dashboard, "print_html", dict(args, html=printed(f"t{n}", f"<p>{n}</p>"))) is None
        dashboard.wait_for(kind="printed", tag=f"t{n}", phase="load", timeout=10)
        wait_print_window(shell, main, title)
    # The last one's dialog is all that is left of the earlier ones.
    time.sleep(1)
    windows, dialogs = print_windows(shell, main)
    assert [w["title"] for w in windows] == ["Invoice 8"], viewable_windows(shell)
    assert [d["transient_for"] for d in dialogs] == [windows[0]["id"]], viewable_windows(shell)
