"""The notification trace's page side on the real shell: started with --notify-trace=<file>, the
dashboard page reports its chat socket, requests, routes, visibility and push state to the file."""
import json

from harness_dashboard import APP_ORIGIN
from harness_desktop import wait_until

COMMON = {"t", "src", "ev", "pt", "vis", "focus", "path", "lag"}


def page_lines(path):
    """The page's lines of the trace file, in order; a line still being written is left for later."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    out = []
    for line in text.split("\n")[:-1]:
        pairs = json.loads(line, object_pairs_hook=list)
        entry = dict(pairs)
        if entry.get("src") == "page":
            entry["_keys"] = [k for k, _ in pairs]
            out.append(entry)
    return out


def wait_line(trace_file, ev, timeout=20, after=0, **fields):
    """The first page line after the first `after` ones with this event and these field values."""
    def find():
        for entry in page_lines(trace_file)[after:]:
            if entry["ev"] == ev and all(entry.get(k) == v for k, v in fields.items()):
                return entry
        return None
    try:
        return wait_until(find, timeout, interval=0.1)
    except AssertionError:
        recent = "\n".join(json.dumps(e) for e in page_lines(trace_file)[-20:])
        raise AssertionError(f"no {ev} line with {fields} within {timeout}s; latest page lines:\n{recent}") from None


def own(entry):
    return {k: v for k, v in entry.items() if k not in COMMON and k != "_keys"}


def test_dashboard_page_events_reach_the_trace_file(shell, dashboard):
    trace = shell.env.root / "notify-trace.jsonl"
    shell.start(f"--notify-trace={trace}")
    shell.wait_window()
    dashboard.wait_for(kind="load", frame="top", timeout=25)

    page = wait_line(trace, "page", origin=APP_ORIGIN)
    assert page["path"] == "/" and page["vis"] == "visible"
    assert own(wait_line(trace, "ws.new", path="/")) == {"ws": 1}
    assert own(wait_line(trace, "ws.open")) == {"ws": 1}
    assert own(wait_line(trace, "ws.hello")) == {"ws": 1, "userId": "u1"}
    assert own(wait_line(trace, "ws.inbox")) == {"ws": 1, "entries": 4}
    for what in ("me", "team-chat"):
        fetched = own(wait_line(trace, "fetch", what=what))
        assert fetched == {"what": what, "status": 200, "ms": fetched["ms"]} and isinstance(fetched["ms"], int)
    # The shell announces push after every load.
    assert own(wait_line(trace, "push")) == {"state": "unavailable", "token": False}

    message = dashboard.post_message(body="hi [nt:abc-1]")
    assert own(wait_line(trace, "ws.message")) == {
        "ws": 1, "msgId": message["id"], "convId": "c1", "senderId": "cust1", "kind": "customer",
        "mark": "[nt:abc-1]"}

    dashboard.run_js("""await fetch('/v1/devices', {method: 'POST', body: JSON.stringify({token: 'tok-1'})});""")
    assert wait_line(trace, "fetch", what="device")["status"] == 201
    dashboard.answer_devices(422, error={"code": "token_invalid", "message": "Push token rejected."})
    dashboard.run_js("""await fetch('/v1/devices', {method: 'POST', body: JSON.stringify({token: 'tok-2'})});""")
    rejected = wait_line(trace, "fetch", what="device", status=422)
    assert (rejected["code"], rejected["why"]) == ("token_invalid", "Push token rejected.")

    dashboard.run_js("window.__quillmere.navigate('/customers'); return 1;")
    route = wait_line(trace, "route")
    assert (route["from"], route["path"]) == ("/", "/customers")

    seen = len(page_lines(trace))
    shell.minimize()
    assert wait_line(trace, "vis", after=seen, vis="hidden")["path"] == "/customers"

    lines = page_lines(trace)
    assert [e["ev"] for e in lines if e["ev"] == "page" and e.get("origin") == APP_ORIGIN] == ["page"]
    for entry in lines:
        assert entry["_keys"] == sorted(entry["_keys"]), entry
        assert COMMON <= set(entry), entry
    text = trace.read_text(encoding="utf-8")
    page_text = "\n".join(json.dumps(e) for e in lines)
    assert "demo-token" not in text and "tok-1" not in page_text and "hi [nt" not in page_text

