#!/usr/bin/python3
"""Timers of a page hidden in the tray: the gaps of a chained 1 s setTimeout after minutes
hidden, and the idle CPU of the hidden program with it.

Run: /usr/bin/python3 bench/hidden_timers.py [--minutes 7] [--build-dir build] [--skip-build]

Three programs run side by side, each hidden from its start, on the demo dashboard served from
this process, whose page gets a script that chains setTimeout(…, 1000) and reports every gap:

- shell: `quillmere-desktop --hidden`, with the engine switches it runs with;
- bare: the bare window (bench/bare_window), never shown, with the engine's defaults: the
  throttling a hidden page had in the shell before it set those switches;
- bare+switches: the same with the shell's switches in QTWEBENGINE_CHROMIUM_FLAGS, so the
  switches' own cost shows apart from the rest of the shell.

Figures are of the last minute (after minutes - 1 hidden): median and largest gap, and the CPU
time of each program's process tree. Writes bench/results/hidden-timers.json. Nothing here
passes or fails.
"""
import argparse
import json
import statistics
import subprocess
import threading
import time
from pathlib import Path

import run as bench  # noqa: E402  (bench/run.py: build, dashboard, process trees, CPU)
from harness_dashboard import Dashboard, demo_server  # noqa: E402
from harness_desktop import Desktop, kill_tree  # noqa: E402
from harness_shell import ShellEnv  # noqa: E402

from aiohttp import web  # noqa: E402

SWITCHES = ("--disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-features=IntensiveWakeUpThrottling")
TICKER = """<script>(function () {
  var who = new URLSearchParams(location.search).get('bench') || 'shell', last = performance.now();
  function tick() {
    var now = performance.now();
    navigator.sendBeacon('/__bench/tick', JSON.stringify({who: who, gap: now - last, state: document.visibilityState}));
    last = now;
    setTimeout(tick, 1000);
  }
  setTimeout(tick, 1000);
})();</script>"""


class Ticks:
    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []  # (monotonic, who, gap ms, visibility)

    def since(self, start, who):
        with self.lock:
            return [(gap, state) for t, w, gap, state in self.seen if t >= start and w == who]


TICKS = Ticks()


@web.middleware
async def with_ticker(request, handler):
    if request.path == "/__bench/tick":
        entry = json.loads(await request.text())
        with TICKS.lock:
            TICKS.seen.append((time.monotonic(), entry["who"], entry["gap"], entry["state"]))
        return web.Response(status=204)
    response = await handler(request)
    if request.path == "/" and isinstance(response, web.Response) and response.content_type == "text/html":
        response.text = response.text.replace("</body>", TICKER + "</body>")
    return response


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=7, help="minutes hidden (default 7)")
    parser.add_argument("--build-dir", type=Path, default=bench.REPO / "build")
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--out", type=Path, default=bench.REPO / "bench" / "results")
    args = parser.parse_args()
    if not args.skip_build:
        bench.build(args.build_dir)
    app = demo_server.make_app(test_hooks=False, message_interval=None)
    app.middlewares.insert(0, with_ticker)
    dashboard = Dashboard(app).start()
    desktop = Desktop().start()
    shell = args.build_dir / "quillmere-desktop"
    bare = args.build_dir / "bench" / "quillmere-bare-window"
    programs = {"shell": ([str(shell), "--hidden"], None),
                "bare": ([str(bare), bench.APP_URL + "?bench=bare", "--hidden"], None),
                "bare+switches": ([str(bare), bench.APP_URL + "?bench=bare%2Bswitches", "--hidden"], SWITCHES)}
    running = {}
    try:
        for name, (cmd, switches) in programs.items():
            env = ShellEnv(desktop)
            env.env.pop("QUILLMERE_LOG", None)
            if switches:
                env.env["QTWEBENGINE_CHROMIUM_FLAGS"] += " " + switches
            log = open(env.root / "program.log", "wb")
            proc = subprocess.Popen(cmd, env=env.env, cwd=env.home, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            running[name] = (proc, env, log)
        time.sleep(max(0.0, args.minutes * 60 - 60))
        last_minute = time.monotonic()
        cpu = {}
        threads = [threading.Thread(target=lambda n=name, p=proc, e=env: cpu.__setitem__(
            n, bench.idle_cpu(p.pid, str(e.root), 60)[0])) for name, (proc, env, _) in running.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        results = {}
        for name in programs:
            ticks = TICKS.since(last_minute, name)
            gaps = [gap for gap, _ in ticks]
            results[name] = {"ticks": len(gaps), "median_gap_ms": statistics.median(gaps) if gaps else None,
                             "max_gap_ms": max(gaps) if gaps else None,
                             "visibility": sorted({state for _, state in ticks}),
                             "cpu_s_per_minute": round(cpu.get(name, 0.0), 3)}
    finally:
        for proc, env, log in running.values():
            kill_tree(proc.pid, proc, grace=3)
            log.close()
            env.cleanup()
        desktop.stop()
        dashboard.stop()
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "hidden-timers.json").write_text(json.dumps({"minutes": args.minutes, "programs": results}, indent=1))
    print(f"after {args.minutes - 1:g} min hidden, over the next minute:")
    print(f"{'program':<15}{'ticks':>7}{'median gap':>13}{'largest gap':>13}{'CPU s/min':>11}  visibility")
    for name, r in results.items():
        fmt = lambda v: "-" if v is None else f"{v:.0f} ms"  # noqa: E731
        print(f"{name:<15}{r['ticks']:>7}{fmt(r['median_gap_ms']):>13}{fmt(r['max_gap_ms']):>13}"
              f"{r['cpu_s_per_minute']:>11.3f}  {','.join(r['visibility'])}")


if __name__ == "__main__":
    main()
