#!/usr/bin/python3
"""Local stand-in for the remote dashboard, for developing and testing the desktop shell.

Run: /usr/bin/python3 tools/demo_dashboard/server.py [--test-hooks]
Import: make_app(test_hooks) builds the application; start_sites() / run() serve it.
"""
import argparse
import asyncio
import ipaddress
import itertools
import json
import random
import time
from pathlib import Path

from aiohttp import WSMsgType, web

STATIC = Path(__file__).resolve().parent / "static"
TOKEN = "demo-token"

CUSTOMERS = {
    "cust1": {"id": "cust1", "name": "Maja Lindqvist", "company": "Nordhafen Bikes", "email": "maja@nordhafen.example"},
    "cust2": {"id": "cust2", "name": "Tomás Ferreira", "company": "Ferreira & Filhos", "email": "tomas@ferreira.example"},
    "cust3": {"id": "cust3", "name": "Aiko Tanaka", "company": "Kumo Tea", "email": "aiko@kumotea.example"},
    "cust4": {"id": "cust4", "name": "Ben Okafor", "company": "Lagos Lights", "email": "ben@lagoslights.example"},
    "cust5": {"id": "cust5", "name": "Clara Wendt", "company": "Wendt Optik", "email": "clara@wendt.example"},
}

CUSTOMER_LINES = [
    "Hi! Is my order already on its way?",
    "Can I change the delivery address?",
    "The invoice shows the wrong VAT number.",
    "Do you ship to Norway?",
    "Thanks, that worked perfectly.",
    "I'd like to talk to a person, please.",
    "The discount code isn't accepted at checkout.",
    "When will the blue version be back in stock?",
]


def _seed_conversations():
    # Unread counts and flags give a non-trivial starting badge: count 2, needsHuman 1, waiting 3.
    seed = [
        ("c1", "cust1", "I'd like to talk to a person, please.", 1, True),
        ("c2", "cust2", "Can I change the delivery address?", 0, False),
        ("c3", "cust3", "Do you ship to Norway?", 1, False),
        ("c4", "cust4", "Thanks, that worked perfectly.", 0, False),
    ]
    conversations = {}
    for n, (cid, cust, body, unread, needs_human) in enumerate(seed, start=1):
        messages = [{"id": f"m{n}", "conversationId": cid, "senderId": cust, "kind": "customer", "body": body}]
        if cid == "c4":
            messages.append({"id": "m90", "conversationId": cid, "senderId": "u1", "kind": "agent",
                             "body": "Great, glad it's sorted!"})
        conversations[cid] = {"id": cid, "customer": CUSTOMERS[cust], "messages": messages,
                              "unread": unread, "needsHuman": needs_human}
    return conversations


class State:
    def __init__(self, test_hooks):
        self.test_hooks = test_hooks
        self.conversations = _seed_conversations()
        self.sockets = set()
        self.message_ids = itertools.count(100)
        self.observations = []
        self.observation_seq = itertools.count(1)
        self.commands = []
        self.command_ids = itertools.count(1)
        self.devices = {}
        self.device_ids = itertools.count(1)
        # What POST /v1/devices answers instead of registering (set through /__test/devices).
        self.device_failure = None

    def observe(self, entry):
        entry = dict(entry)
        entry["t"] = time.time()
        entry["seq"] = next(self.observation_seq)
        self.observations.append(entry)
        return entry

    def inbox(self):
        return list(self.conversations.values())

    def add_message(self, conversation_id, body, kind="customer", sender_id=None):
        conv = self.conversations.get(conversation_id)
        if conv is None:
            cust = random.choice(list(CUSTOMERS.values()))
            conv = {"id": conversation_id, "customer": cust, "messages": [], "unread": 0, "needsHuman": False}
            self.conversations[conversation_id] = conv
        if sender_id is None:
            sender_id = conv["customer"]["id"] if kind == "customer" else "u1"
        message = {"id": f"m{next(self.message_ids)}", "conversationId": conversation_id,
                   "senderId": sender_id, "kind": kind, "body": body}
        conv["messages"].append(message)
        conv["unread"] = conv["unread"] + 1 if kind == "customer" else 0
        return message

    async def broadcast(self, payload):
        for ws in list(self.sockets):
            try:
                await ws.send_json(payload)
            except (ConnectionError, RuntimeError):
                self.sockets.discard(ws)


STATE = web.AppKey("state", State) if hasattr(web, "AppKey") else "state"

_NOT_SPA = ("/v1/", "/__", "/static/")


def _is_hook_path(path):
    return path.startswith("/__") and not path.startswith("/__demo/")


def _decorate(headers, hook):
    headers["Cache-Control"] = "no-store"
    if hook:
        # Sandboxed iframes have an opaque origin and still need to reach the hooks.
        headers["Access-Control-Allow-Origin"] = "*"


@web.middleware
async def _middleware(request, handler):
    hook = _is_hook_path(request.path)
    try:
        if hook and request.method == "OPTIONS":
            response = web.Response(status=204, headers={
                "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS",
                "Access-Control-Allow-Headers": "Content-Type"})
        else:
            try:
                response = await handler(request)
            except web.HTTPNotFound:
                # The SPA fallback lives here rather than in a catch-all route so that
                # routes added after make_app() still take precedence.
                if request.method not in ("GET", "HEAD") or request.path.startswith(_NOT_SPA):
                    raise
                response = _spa_response(request)
    except web.HTTPException as exc:
        _decorate(exc.headers, hook)
        raise
    if not response.prepared:
        _decorate(response.headers, hook)
    return response


def _spa_response(request):
    html = (STATIC / "index.html").read_text(encoding="utf-8")
    hooks = ""
    if request.app[STATE].test_hooks:
        hooks = ('<script>window.__DEMO_HOOKS = {"poll": "top"};</script>\n'
                 '  <script src="/static/hooks.js"></script>')
    return web.Response(text=html.replace("<!--HOOKS-->", hooks), content_type="text/html")


# --- dashboard API ---------------------------------------------------------------------------

async def me(request):
    return web.json_response({"id": "u1", "name": "Robin Agent", "email": "robin@quillmere.example",
                              "role": "admin", "team": "Support EU"})


async def team_chat(request):
    return web.json_response([
        {"id": "t1", "author": "Sam", "body": "Morning all! Queue is quiet so far.", "at": "08:58"},
        {"id": "t2", "author": "Priya", "body": "Heads-up: shipping delays to the Nordics this week.", "at": "09:12"},
        {"id": "t3", "author": "Robin", "body": "Thanks, I'll add a macro for that.", "at": "09:15"},
    ])


def api_error(status, code, message):
    """The API's error answer: {"error": {"code", "message"}}."""
    return web.json_response({"error": {"code": code, "message": message}}, status=status)


async def register_device(request):
    state = request.app[STATE]
    failure = state.device_failure
    if failure is not None:
        if "text" in failure:
            return web.Response(status=failure["status"], text=failure["text"], content_type="text/plain")
        return web.json_response({"error": failure["error"]}, status=failure["status"])
    try:
        data = json.loads(await request.text())
    except ValueError:
        return api_error(400, "invalid_body", "Body must be JSON.")
    token = data.get("token") if isinstance(data, dict) else None
    if not isinstance(token, str) or not token:
        return api_error(400, "token_missing", "A push token is required.")
    device = {"id": f"d{next(state.device_ids)}", "platform": str(data.get("platform") or "desktop")}
    state.devices[device["id"]] = dict(device, token=token)
    return web.json_response(device, status=201)


async def remove_device(request):
    if request.app[STATE].devices.pop(request.match_info["id"], None) is None:
        return api_error(404, "device_not_found", "No such device.")
    return web.Response(status=204)


async def sign_in(request):
    return web.json_response({"ok": True, "userId": "u1"})


async def sign_out(request):
    return web.json_response({"ok": True})


async def websocket(request):
    state = request.app[STATE]
    if request.query.get("token") != TOKEN:
        raise web.HTTPUnauthorized(text="bad token")
    ws = web.WebSocketResponse(heartbeat=30)
    await ws.prepare(request)
    state.sockets.add(ws)
    if state.test_hooks:
        state.observe({"kind": "ws", "event": "open", "source": "server"})
    try:
        await ws.send_json({"type": "hello", "userId": "u1"})
        await ws.send_json({"type": "inbox", "entries": state.inbox()})
        async for msg in ws:
            if msg.type != WSMsgType.TEXT:
                continue
            try:
                data = json.loads(msg.data)
            except ValueError:
                continue
            if data.get("type") == "app.state" and state.test_hooks:
                state.observe({"kind": "ws", "event": "app.state", "state": data.get("state"), "source": "server"})
            elif data.get("type") == "message.send":
                message = state.add_message(str(data.get("conversationId")), str(data.get("body", "")), kind="agent")
                await state.broadcast({"type": "event", "event": {"type": "message.new", "message": message}})
    finally:
        state.sockets.discard(ws)
        if state.test_hooks:
            state.observe({"kind": "ws", "event": "close", "source": "server"})
    return ws


async def demo_message(request):
    state = request.app[STATE]
    try:
        data = json.loads(await request.text() or "{}")
    except ValueError:
        raise web.HTTPBadRequest(text="body must be JSON")
    cid = str(data.get("conversationId") or random.choice(list(state.conversations)))
    body = str(data.get("body") or random.choice(CUSTOMER_LINES))
    message = state.add_message(cid, body)
    await state.broadcast({"type": "event", "event": {"type": "message.new", "message": message}})
    return web.json_response(message)


def _periodic_messages(interval):
    async def ctx(app):
        async def loop():
            state = app[STATE]
            while True:
                await asyncio.sleep(interval)
                if state.sockets:
                    message = state.add_message(random.choice(list(state.conversations)),
                                                random.choice(CUSTOMER_LINES))
                    await state.broadcast({"type": "event", "event": {"type": "message.new", "message": message}})
        task = asyncio.ensure_future(loop())
        yield
        task.cancel()
    return ctx


async def _close_sockets(app):
    for ws in list(app[STATE].sockets):
        await ws.close()


# --- test hooks -------------------------------------------------------------------------------

async def _json_body(request):
    try:
        data = json.loads(await request.text())
    except ValueError:
        raise web.HTTPBadRequest(text="body must be JSON")
    if not isinstance(data, dict):
        raise web.HTTPBadRequest(text="body must be a JSON object")
    return data


async def hooks_probe(request):
    return web.json_response({"ok": True})


async def post_observation(request):
    entry = request.app[STATE].observe(await _json_body(request))
    return web.json_response({"seq": entry["seq"]})


async def get_observations(request):
    after = int(request.query.get("after", "0"))
    return web.json_response([o for o in request.app[STATE].observations if o["seq"] > after])


async def clear_observations(request):
    request.app[STATE].observations.clear()
    return web.json_response({"ok": True})


async def post_command(request):
    data = await _json_body(request)
    if not isinstance(data.get("js"), str):
        raise web.HTTPBadRequest(text="js must be a string")
    state = request.app[STATE]
    cmd = {"id": next(state.command_ids), "js": data["js"], "frame": data.get("frame") or "top",
           "origin": data.get("origin"), "claimed": False}
    state.commands.append(cmd)
    return web.json_response({"id": cmd["id"]})


async def get_commands(request):
    q = request.query
    after = int(q.get("after", "0"))
    frame, origin = q.get("frame", "top"), q.get("origin")
    out = []
    for cmd in request.app[STATE].commands:
        if cmd["claimed"] or cmd["id"] <= after:
            continue
        if cmd["frame"] not in ("any", frame) or (cmd["origin"] and cmd["origin"] != origin):
            continue
        # Each command runs once even when several pages poll (reloads, iframes, second windows).
        cmd["claimed"] = True
        out.append({"id": cmd["id"], "js": cmd["js"]})
    return web.json_response(out)


def _esc(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


async def test_page(request):
    title = _esc(request.query.get("title", "Test page"))
    return web.Response(content_type="text/html", text=f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>
<script>window.__DEMO_HOOKS = {{"poll": "always"}};</script>
<script src="/static/hooks.js"></script></head>
<body style="font-family:sans-serif"><h1>{title}</h1><p id="origin"></p>
<script>document.getElementById('origin').textContent = self.origin;</script></body></html>""")


async def test_iframe(request):
    src = _esc(request.query.get("src", "/__test/page?title=Framed"))
    sandbox = ' sandbox="allow-scripts"' if request.query.get("sandbox") == "1" else ""
    return web.Response(content_type="text/html", text=f"""<!doctype html>
<html><head><meta charset="utf-8"><title>Frame host</title>
<script>window.__DEMO_HOOKS = {{"poll": "top"}};</script>
<script src="/static/hooks.js"></script></head>
<body style="font-family:sans-serif;margin:0"><p>Frame host</p>
<iframe id="frame" src="{src}"{sandbox} style="width:90vw;height:70vh;border:1px solid #999"></iframe>
</body></html>""")


async def test_redirect(request):
    raise web.HTTPFound(request.query["to"])


async def test_devices(request):
    """How POST /v1/devices answers from now on: {"status", "error": {...}} (a JSON error), {"status", "text"}
    (a body that is not JSON), or {} (register normally again)."""
    data = await _json_body(request)
    if not data:
        failure = None
    elif isinstance(data.get("status"), int) and (isinstance(data.get("error"), dict) or isinstance(data.get("text"), str)):
        failure = {k: data[k] for k in ("status", "error", "text") if k in data}
    else:
        raise web.HTTPBadRequest(text='expected {} or {"status", "error": {...}} or {"status", "text"}')
    request.app[STATE].device_failure = failure
    return web.json_response({"ok": True})


def make_app(test_hooks=False, message_interval=20.0):
    """Build the dashboard app; message_interval=None or 0 turns off the periodic customer messages."""
    app = web.Application(middlewares=[_middleware])
    app[STATE] = State(test_hooks)
    r = app.router
    r.add_get("/v1/me", me)
    r.add_get("/v1/team-chat", team_chat)
    r.add_get("/v1/ws", websocket)
    r.add_post("/v1/devices", register_device)
    r.add_delete("/v1/devices/{id}", remove_device)
    r.add_post("/auth/sign-in/{method}", sign_in)
    r.add_post("/auth/phone-number/verify", sign_in)
    r.add_post("/auth/sign-out", sign_out)
    r.add_post("/__demo/message", demo_message)
    r.add_static("/static/", STATIC)
    if test_hooks:
        r.add_get("/__hooks", hooks_probe)
        r.add_post("/__observe", post_observation)
        r.add_get("/__observations", get_observations)
        r.add_delete("/__observations", clear_observations)
        r.add_post("/__commands", post_command)
        r.add_get("/__commands", get_commands)
        r.add_get("/__test/page", test_page)
        r.add_get("/__test/iframe", test_iframe)
        r.add_get("/__test/redirect", test_redirect)
        r.add_post("/__test/devices", test_devices)
    if message_interval:
        app.cleanup_ctx.append(_periodic_messages(message_interval))
    app.on_shutdown.append(_close_sockets)
    return app


async def start_sites(app, hosts=("127.0.0.1",), ports=(8765, 8766), shutdown_timeout=2.0):
    """Serve app on every host/port pair; returns the runner (await runner.cleanup() to stop)."""
    if app[STATE].test_hooks:
        for host in hosts:
            # The command queue runs arbitrary script in the page: never expose it.
            if not ipaddress.ip_address(host).is_loopback:
                raise ValueError(f"--test-hooks only binds loopback addresses, not {host}")
    runner = web.AppRunner(app)
    await runner.setup()
    try:
        for host in hosts:
            for port in ports:
                await web.TCPSite(runner, host, port, shutdown_timeout=shutdown_timeout).start()
    except BaseException:
        await runner.cleanup()
        raise
    return runner


def run(host="127.0.0.1", port=8765, extra_port=8766, test_hooks=False, message_interval=20.0, app=None):
    app = app if app is not None else make_app(test_hooks, message_interval)
    ports = [p for p in (port, extra_port) if p]

    async def main():
        runner = await start_sites(app, (host,), ports)
        print(f"demo dashboard on {', '.join(f'http://{host}:{p}/' for p in ports)}"
              f"{' (test hooks on)' if test_hooks else ''}", flush=True)
        try:
            await asyncio.Event().wait()
        finally:
            await runner.cleanup()

    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8765)
    p.add_argument("--extra-port", type=int, default=8766, help="second dashboard origin; 0 to disable")
    p.add_argument("--test-hooks", action="store_true", help="observation and command endpoints for tests")
    p.add_argument("--message-interval", type=float, default=20.0,
                   help="seconds between simulated customer messages; 0 to disable")
    a = p.parse_args(argv)
    run(a.host, a.port, a.extra_port, a.test_hooks, a.message_interval)


if __name__ == "__main__":
    main()
