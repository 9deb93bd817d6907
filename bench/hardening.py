#!/usr/bin/env python3
"""What the engine's hardening costs: two builds of the shell, on two pages, alternating.

The builds: one without the hardening (--before, a demo build) and one with it (--after, a demo
build; a copy of its binary is run, so a rebuild meanwhile does not change it). The pages: the
demo dashboard as it is, and the same with two frames of two other sites (127.0.0.2 and
127.0.0.3, a small help-centre widget each), which site isolation gives renderers of their own.

Start (exec → the dashboard's first API request: its own script has run) is bench/run.py's
one_run; memory --settle seconds after that: the PSS within the tree (bench/shift.py's: pages
shared among the tree's own processes only, which the other programs on the machine do not move;
root only), by kind of process, and the kernel's PSS and USS. One uncounted run per build first;
every round runs each build on each page once, in a rotating order, and a ratio is taken within
the round. Needs what bench/run.py needs, and python3-numpy.

    ip netns add qmharden && ip netns exec qmharden ip link set lo up
    ip netns exec qmharden /usr/bin/python3 bench/hardening.py --before /work/main/build --after build
    ip netns del qmharden
"""
import argparse
import asyncio
import json
import os
import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (bench/run.py: desktop, dashboard, one timed start, memory)
import shift  # noqa: E402  (bench/shift.py: the PSS within the tree, by kind of process)
from accessibility import snapshot  # noqa: E402  (a copy of a build's binary that no rebuild touches)
from harness_dashboard import Dashboard, demo_server  # noqa: E402
from harness_desktop import Desktop  # noqa: E402
from harness_shell import ShellEnv  # noqa: E402

from aiohttp import web  # noqa: E402

FRAME_HOSTS = ("127.0.0.2", "127.0.0.3")
FRAME_PORT = 8767
PAGES = ("demo", "frames")
WIDGET = """<!doctype html>
<html><head><meta charset="utf-8"><title>Help centre</title></head>
<body style="font-family:sans-serif;margin:8px"><h3>Help centre</h3><input placeholder="Search articles"><ul id="list"></ul>
<script>
  for (let i = 1; i <= 100; i++) {
    const item = document.createElement('li');
    item.textContent = 'Article ' + i + ': how to answer a customer';
    document.getElementById('list').append(item);
  }
  fetch('/articles.json').then((r) => r.json()).then((a) => { document.title = a.length + ' articles'; });
</script></body></html>"""


class FrameSites:
    """The two other sites the frames come from, each serving the widget; records their requests."""

    def __init__(self):
        self.requests = []
        self._loop = None
        self._thread = None

    def start(self):
        async def widget(request):
            self.requests.append((time.monotonic(), request.host, request.path))
            return web.Response(text=WIDGET, content_type="text/html")

        async def articles(request):
            return web.json_response([{"id": i, "title": f"Article {i}"} for i in range(100)])

        app = web.Application()
        app.router.add_get("/", widget)
        app.router.add_get("/articles.json", articles)
        ready = threading.Event()

        def serve():
            loop = self._loop = asyncio.new_event_loop()
            runner = web.AppRunner(app)
            loop.run_until_complete(runner.setup())
            for host in FRAME_HOSTS:
                loop.run_until_complete(web.TCPSite(runner, host, FRAME_PORT).start())
            ready.set()
            loop.run_forever()
            loop.run_until_complete(runner.cleanup())

        self._thread = threading.Thread(target=serve, name="frame-sites", daemon=True)
        self._thread.start()
        ready.wait(15)
        return self

    def stop(self):
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(15)


FRAMES = {"on": False}


@web.middleware
async def with_frames(request, handler):
    """The dashboard's document with the two foreign frames, while the frames page is measured."""
    response = await handler(request)
    if FRAMES["on"] and request.path == "/" and isinstance(response, web.Response) and response.text:
        frames = "".join(f'<iframe src="http://{host}:{FRAME_PORT}/" title="help" '
                         'style="width:320px;height:240px;border:0"></iframe>' for host in FRAME_HOSTS)
        response.text = response.text.replace("</body>", frames + "</body>")
    return response


def start_dashboard():
    app = demo_server.make_app(test_hooks=True, message_interval=None)
    app.middlewares.insert(0, bench.record_arrival)
    app.middlewares.insert(0, with_frames)
    dashboard = Dashboard(app).start()
    bench.page_hooks(dashboard, False)
    return dashboard


def measured_run(build, page, build_dir, desktop, frame_sites, settle):
    FRAMES["on"] = page == "frames"
    seen = len(frame_sites.requests)
    env = ShellEnv(desktop)
    extra = {}

    def after_start(proc, result):
        time.sleep(settle)
        memory = shift.tree_memory(proc.pid, str(env.root))
        extra["tree_pss_mib"] = memory["tree"]["tree_pss_mib"]
        extra["kinds"] = {kind: {"count": f["count"], "tree_pss_mib": round(f["tree_pss_mib"], 2)}
                          for kind, f in memory["kinds"].items()}
        extra["renderers"] = memory["kinds"].get("renderer", {}).get("count", 0)
        extra["renderer_tree_pss_mib"] = memory["kinds"].get("renderer", {}).get("tree_pss_mib")
        extra["shell_tree_pss_mib"] = memory["kinds"].get("shell", {}).get("tree_pss_mib")

    try:
        result = bench.one_run("shell", desktop, build_dir, 0, 0, env=env, after_start=after_start)
    finally:
        env.cleanup()
    result.update(build=build, page=page, **extra)
    result["frames_requested"] = len(frame_sites.requests) - seen
    return result


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


KEYS = ("start_s", "tree_pss_mib", "renderer_tree_pss_mib", "shell_tree_pss_mib", "pss_mib", "uss_mib", "renderers",
        "processes")


def summarise(runs):
    summary = {}
    for key in KEYS:
        summary[key] = {f"{b}/{p}": spread([r.get(key) for r in runs if r["build"] == b and r["page"] == p])
                        for b in ("before", "after") for p in PAGES}
        for page in PAGES:
            by_round = {}
            for r in runs:
                if r["page"] == page:
                    by_round.setdefault(r["round"], {})[r["build"]] = r.get(key)
            summary[key][f"ratio/{page}"] = spread([v["after"] / v["before"] for v in by_round.values()
                                                     if v.get("after") is not None and v.get("before")])
    return summary


def table(summary):
    names = {"start_s": ("start → dashboard script ran, s", "{:.3f}"),
             "tree_pss_mib": ("PSS within the tree, MiB", "{:.1f}"),
             "renderer_tree_pss_mib": ("… of the renderers, MiB", "{:.1f}"),
             "shell_tree_pss_mib": ("… of the shell's process, MiB", "{:.1f}"),
             "pss_mib": ("PSS of the tree (kernel's), MiB", "{:.1f}"),
             "uss_mib": ("USS of the tree, MiB", "{:.1f}"),
             "renderers": ("renderer processes", "{:.0f}"),
             "processes": ("processes in the tree", "{:.0f}")}
    lines = ["| figure | demo, before | demo, after | after / before | two frames, before | two frames, after "
             "| after / before |", "|---|---|---|---|---|---|---|"]
    for key, (name, fmt) in names.items():
        row = summary[key]

        def cell(name_):
            s = row.get(name_)
            if not s:
                return "–"
            if s["min"] == s["max"]:
                return fmt.format(s["median"])
            return f"{fmt.format(s['median'])} ({fmt.format(s['min'])}–{fmt.format(s['max'])})"

        def ratio(page):
            s = row.get(f"ratio/{page}")
            return f"×{s['median']:.3f} ({s['min']:.3f}–{s['max']:.3f})" if s else "–"
        lines.append(f"| {name} | {cell('before/demo')} | {cell('after/demo')} | {ratio('demo')} "
                     f"| {cell('before/frames')} | {cell('after/frames')} | {ratio('frames')} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", type=Path, required=True, help="build folder of the shell without the hardening")
    parser.add_argument("--after", type=Path, required=True, help="build folder of the shell with it")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10, help="seconds after the start before the memory")
    parser.add_argument("--out", type=Path, default=bench.REPO / "bench" / "results" / "hardening.json")
    args = parser.parse_args()
    if os.getuid() != 0:
        sys.exit("the PSS within the tree reads /proc/PID/pagemap: run as root")
    builds = {"before": snapshot(args.before.resolve()), "after": snapshot(args.after.resolve())}
    combos = [(b, p) for p in PAGES for b in ("before", "after")]
    load_before = os.getloadavg()
    desktop = Desktop().start()
    dashboard = start_dashboard()
    frame_sites = FrameSites().start()
    runs = []
    try:
        for build, folder in builds.items():
            measured_run(build, "demo", folder, desktop, frame_sites, 0)
        for r in range(args.rounds):
            order = combos[r % len(combos):] + combos[:r % len(combos)]
            for build, page in order:
                result = measured_run(build, page, builds[build], desktop, frame_sites, args.settle)
                result["round"] = r
                runs.append(result)
                print(f"round {r + 1}/{args.rounds} {build:6} {page:6} start {result['start_s']:.3f} s  "
                      f"PSS within {result['tree_pss_mib']:.1f} MiB  renderers {result['renderers']}  "
                      f"frames requested {result['frames_requested']}", flush=True)
    finally:
        frame_sites.stop()
        dashboard.stop()
        desktop.stop()
        for folder in builds.values():
            shutil.rmtree(folder, ignore_errors=True)
    load_after = os.getloadavg()
    summary = summarise(runs)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps({"when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                    "command": " ".join(sys.argv), "load_before": load_before,
                                    "load_after": load_after, "rounds": args.rounds, "settle_s": args.settle,
                                    "summary": summary, "runs": runs}, indent=1) + "\n")
    print()
    print(f"load average before {load_before[0]:.2f} / {load_before[1]:.2f} / {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} / {load_after[1]:.2f} / {load_after[2]:.2f}")
    print(table(summary))


if __name__ == "__main__":
    main()
