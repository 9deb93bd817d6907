#!/usr/bin/python3
"""The shell's benchmarks, side by side with a bare Qt WebEngine window and Debian's Chromium.

Run: /usr/bin/python3 bench/run.py [--rounds 5] [--idle 60] [--build-dir build]

It builds the shell (demo configuration), the bare window and the trace benchmark in the build
directory (configuring it with -DQUILLMERE_BENCH=ON), then measures under Xvfb with a private
session bus and the demo dashboard served from this process:

- start-up: process start → the dashboard's own script has run (its first API request, /v1/me);
- PSS of the whole process tree after the load and --settle seconds of idle;
- CPU time of the tree (every thread's schedstat, in ns) over --idle seconds of idle after that;
  the three programs take turns, one of each per round, in a rotating order;
- page → shell round trip of the bridge (app_info, notify suppressed, notify shown against
  python3-dbusmock's notification server), timed in the page with performance.now();
- trace lines per second from one and from four threads (Google Benchmark).

Writes bench/results/latest.json and bench/results/startup-memory.png (needs python3-matplotlib)
and prints the table of bench/README.md. Nothing here is a pass/fail check.
"""
import argparse
import calendar
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from harness_dashboard import Dashboard, demo_server  # noqa: E402
from harness_desktop import Desktop, descendants, kill_tree, wait_until  # noqa: E402
from harness_shell import Shell, ShellEnv  # noqa: E402

from aiohttp import web  # noqa: E402

APP_URL = "http://127.0.0.1:8765/"
PROGRAMS = ("shell", "gtk-shell", "bare", "bare-software", "bare-webkit", "chromium")
# The GTK build's quillmere-desktop (--gtk-shell), measured beside the Qt one when given.
GTK_SHELL = None
# The bare window composing in software, as the shell does where OpenGL draws on the CPU
# (--bare-software): what is left of the shell's own cost beside that choice.
SOFTWARE_COMPOSITION = {"QT_QUICK_BACKEND": "software"}
COLUMN_NAMES = {"shell": "shell", "gtk-shell": "GTK shell", "bare": "bare window",
                "bare-software": "bare window, software", "bare-webkit": "bare WebKitGTK window",
                "chromium": "Chromium `--app`"}
RATIO_NAMES = {"gtk-shell": "GTK shell", "bare": "bare", "bare-software": "bare, software",
               "bare-webkit": "bare WebKitGTK", "chromium": "Chromium"}
# Ratios beside the shell's own: each shell against the bare window of its engine.
EXTRA_RATIOS = (("gtk-shell", "bare-webkit"), ("bare", "bare-webkit"))
# The dashboard's own script has run once its first API request arrives (app.js, last line).
SCRIPT_RAN = "/v1/me"
LATE_FROM_S = 20
# A fixed amount of script work, timed in the page once it has loaded; the page reports the
# time by requesting WORKLOAD_DONE, as the dashboard's script reports itself with /v1/me.
WORKLOAD_DONE = "/bench/workload-done"
WORKLOAD_JS = """<script>
addEventListener('load', () => setTimeout(() => {
  const t0 = performance.now();
  let h = 0;
  for (let i = 0; i < 3000000; i++) h = (h * 31 + i) | 0;
  const a = [];
  for (let i = 0; i < 200000; i++) a.push((i * 7919) % 100003);
  a.sort((x, y) => x - y);
  const o = {items: a.slice(0, 20000).map(n => ({id: n, name: 'item ' + n}))};
  for (let k = 0; k < 5; k++) h ^= JSON.parse(JSON.stringify(o)).items.length;
  const f = document.createDocumentFragment();
  for (let i = 0; i < 5000; i++) {
    const d = document.createElement('div');
    d.textContent = 'row ' + i;
    f.appendChild(d);
  }
  h ^= f.childNodes.length;
  const ms = performance.now() - t0;
  fetch('""" + WORKLOAD_DONE + """?ms=' + ms.toFixed(1) + '&h=' + h);
}, 0));
</script>"""


# --- building --------------------------------------------------------------------------------

def build(build_dir):
    cache = build_dir / "CMakeCache.txt"
    configure = ["cmake", "-S", str(REPO), "-B", str(build_dir), "-DQUILLMERE_BENCH=ON"]
    if not cache.exists():
        configure += ["-G", "Ninja", "-DQUILLMERE_CONFIG=config/quillmere.demo.conf.json"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    config = re.search(r"^QUILLMERE_CONFIG:\w+=(.*)$", cache.read_text(), re.M)
    if not config or not config.group(1).endswith("quillmere.demo.conf.json"):
        sys.exit(f"{build_dir} is not a demo build (QUILLMERE_CONFIG={config and config.group(1)}); "
                 "use another --build-dir")
    # Two jobs at most: the machine is shared.
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "quillmere-desktop",
                    "quillmere-bare-window", "quillmere-bare-webkit", "quillmere-trace-bench"], check=True)


# --- the dashboard, with every request's arrival time -----------------------------------------

class Arrivals:
    """When each request reached the dashboard, since the last reset."""

    def __init__(self):
        self._lock = threading.Lock()
        self._seen = []

    def reset(self):
        with self._lock:
            self._seen = []

    def add(self, path):
        with self._lock:
            self._seen.append((time.monotonic(), path))

    def first(self, predicate):
        with self._lock:
            return next((t for t, path in self._seen if predicate(path)), None)

    def first_path(self, predicate):
        with self._lock:
            return next((path for _, path in self._seen if predicate(path)), None)


ARRIVALS = Arrivals()


@web.middleware
async def record_arrival(request, handler):
    ARRIVALS.add(request.path_qs)
    return await handler(request)


@web.middleware
async def add_workload(request, handler):
    response = await handler(request)
    if request.path == "/" and getattr(response, "content_type", "") == "text/html" and response.text:
        response.text = response.text.replace("</body>", WORKLOAD_JS + "\n</body>", 1)
    return response


async def workload_done(request):
    return web.Response(status=204)


def start_dashboard(ports=(8765, 8766)):
    app = demo_server.make_app(test_hooks=True, message_interval=None)
    app.middlewares.insert(0, record_arrival)
    app.middlewares.insert(1, add_workload)
    app.router.add_get(WORKLOAD_DONE, workload_done)
    return Dashboard(app, ports=ports).start()


class DelayingProxy:
    """The dashboard's address in front of the dashboard itself, adding `delay_s` to each
    direction of every connection, its handshake included, as `tc netem delay` on the loopback
    does to each packet: a request on a new connection reaches the server 3 × delay_s after the
    program connects, and the answer takes delay_s more."""

    def __init__(self, port, target_port, delay_s):
        self.port, self.target_port, self.delay = port, target_port, delay_s
        self.loop = None
        self.thread = None

    def start(self):
        import asyncio
        ready = threading.Event()

        def serve():
            self.loop = asyncio.new_event_loop()
            server = self.loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", self.port))
            ready.set()
            try:
                self.loop.run_forever()
            finally:
                server.close()
                self.loop.run_until_complete(server.wait_closed())
                self.loop.close()

        self.thread = threading.Thread(target=serve, daemon=True)
        self.thread.start()
        if not ready.wait(10):
            raise RuntimeError(f"delaying proxy could not start on port {self.port}")
        return self

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)

    async def _connection(self, client_reader, client_writer):
        import asyncio
        loop = asyncio.get_running_loop()
        connected = loop.time()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return

        async def pump(reader, writer, not_before):
            chunks = asyncio.Queue()

            async def deliver():
                while True:
                    due, data = await chunks.get()
                    await asyncio.sleep(max(0.0, due - loop.time()))
                    if not data:
                        writer.close()
                        return
                    writer.write(data)
                    await writer.drain()

            delivering = asyncio.create_task(deliver())
            try:
                while True:
                    data = await reader.read(65536)
                    chunks.put_nowait((max(loop.time(), not_before) + self.delay, data))
                    if not data:
                        break
            except (ConnectionError, OSError):
                chunks.put_nowait((loop.time(), b""))
            try:
                await delivering
            except (ConnectionError, OSError):
                pass

        # The client's first bytes leave once its handshake would have ended (one round trip).
        await asyncio.gather(pump(client_reader, server_writer, connected + 2 * self.delay),
                             pump(server_reader, client_writer, 0.0), return_exceptions=True)


def start_desktop():
    """The harness's desktop, its X server listening on a socket file as well: WebKit's sandbox
    gives the page's process a network namespace of its own, where the abstract socket the
    harness's Xvfb listens on by default cannot be reached."""
    try:
        return Desktop(x11_socket_file=True).start()
    except TypeError:
        pass
    # A harness without that option: its Xvfb started without "-nolisten unix".
    popen = subprocess.Popen

    def with_socket_file(args, *rest, **kwargs):
        if args and args[0] == "Xvfb":
            args = [a for i, a in enumerate(args)
                    if not (a == "-nolisten" and args[i + 1:i + 2] == ["unix"]) and not (a == "unix" and args[i - 1] == "-nolisten")]
        return popen(args, *rest, **kwargs)

    subprocess.Popen = with_socket_file
    try:
        return Desktop().start()
    finally:
        subprocess.Popen = popen


def page_hooks(dashboard, on):
    # The hooks script polls for commands several times a second: only the bridge figures need it.
    dashboard.app[demo_server.STATE].test_hooks = on


# --- process trees ---------------------------------------------------------------------------

def process_tree(pid, marker):
    """pid, its descendants, and processes whose command line names marker (a run's own folder)."""
    named = set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker.encode() in (entry / "cmdline").read_bytes():
                named.add(int(entry.name))
        except OSError:
            continue
    return {pid, *descendants(pid)} | named


def memory_mib(pids):
    """PSS, USS (private pages) and RSS of the tree. PSS shares the libraries' pages with every
    process mapping them, other programs' too; USS does not depend on what else runs."""
    totals = {"Pss": 0, "Private_Clean": 0, "Private_Dirty": 0, "Rss": 0}
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                key = line.split(":", 1)[0]
                if key in totals:
                    totals[key] += int(line.split()[1])
        except OSError:
            pass
    return {"pss_mib": totals["Pss"] / 1024, "uss_mib": (totals["Private_Clean"] + totals["Private_Dirty"]) / 1024,
            "rss_mib": totals["Rss"] / 1024}


def process_names(pids):
    names = []
    for pid in pids:
        try:
            names.append(Path(f"/proc/{pid}/comm").read_text().strip())
        except OSError:
            continue
    return names


def cpu_ns(pids):
    """CPU time of every thread of the tree, (pid, tid) → (process:thread name, ns), from schedstat:
    nanoseconds, where utime and stime count 10 ms ticks and an idle minute is a few of them."""
    out = {}
    for pid in pids:
        try:
            process = Path(f"/proc/{pid}/comm").read_text().strip()
            for task in Path(f"/proc/{pid}/task").iterdir():
                name = f"{process}:{(task / 'comm').read_text().strip()}"
                out[(pid, int(task.name))] = (name, int((task / "schedstat").read_text().split()[0]))
        except (OSError, ValueError, IndexError):
            continue
    return out


def idle_cpu(proc_pid, marker, seconds):
    """CPU of the tree over `seconds`, sampled each second: total s, ms per second, ms per thread name.
    A thread that ends within a second loses that second's share."""
    start = time.monotonic()
    previous = cpu_ns(process_tree(proc_pid, marker))
    timeline, by_thread = [], {}
    for i in range(int(seconds)):
        time.sleep(max(0.0, start + i + 1 - time.monotonic()))
        current = cpu_ns(process_tree(proc_pid, marker))
        spent = 0
        for key, (name, ns) in current.items():
            delta = ns - previous.get(key, (name, 0))[1]
            spent += delta
            by_thread[name] = by_thread.get(name, 0) + delta
        timeline.append(round(spent / 1e6, 1))
        previous = current
    by_thread = {name: round(ns / 1e6, 1) for name, ns in sorted(by_thread.items(), key=lambda kv: -kv[1]) if ns >= 5e5}
    return sum(timeline) / 1000, timeline, by_thread


# --- one program, once ---------------------------------------------------------------------------

def command(program, env, build_dir):
    if program == "shell":
        return [str(build_dir / "quillmere-desktop")]
    if program == "gtk-shell":
        return [str(GTK_SHELL)]
    if program in ("bare", "bare-software"):
        return [str(build_dir / "bench" / "quillmere-bare-window"), APP_URL]
    if program == "bare-webkit":
        return [str(build_dir / "bench" / "quillmere-bare-webkit"), APP_URL]
    # What a user would start instead: an app window on a profile of its own.
    cmd = ["/usr/bin/chromium", f"--app={APP_URL}", f"--user-data-dir={env.root / 'chromium'}",
           "--no-first-run", "--no-default-browser-check", "--password-store=basic",
           "--window-size=1280,820", "--disable-gpu"]
    if os.getuid() == 0:
        cmd.append("--no-sandbox")  # as the engine's sandbox is off for root in the others
    return cmd


STARTUP_MARK = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z \w+ \S+: start-up: (.+)$")
# The moments both programs log, in the order of a start (the shell's own lines, the bare
# window's in the same form), and the dashboard's arrivals.
PHASES = (("Qt ready", "Qt ready"), ("profile ready", "profile ready"), ("window made", "main window made"),
          ("navigation began", "the main window's first load began"), ("dashboard answered", "the dashboard answered"))


# The GTK programs' line for the phase the Qt ones call "Qt ready".
TOOLKIT_READY = {"GTK ready": "Qt ready"}


def startup_phases(log_path, started_wall):
    """Seconds from the exec to each start-up moment the program logged (first of each)."""
    out = {}
    for line in log_path.read_text(errors="replace").splitlines():
        match = STARTUP_MARK.match(line)
        if not match:
            continue
        when = calendar.timegm(time.strptime(match.group(1)[:19], "%Y-%m-%dT%H:%M:%S"))
        when += int(match.group(1)[20:]) / 1000
        for name, text in PHASES:
            if TOOLKIT_READY.get(match.group(2), match.group(2)) == text and name not in out:
                out[name] = when - started_wall
    return out


def one_run(program, desktop, build_dir, settle, idle, env=None, after_start=None):
    """One start of `program`, in `env` (kept) or in a fresh home (removed afterwards).
    after_start(proc, result), if given, runs once the dashboard's script has run; the settle
    time then counts from its end."""
    fresh = env is None
    env = env or ShellEnv(desktop)
    # The level a user runs with.
    env.env.pop("QUILLMERE_LOG", None)
    if program == "bare-software":
        env.env.update(SOFTWARE_COMPOSITION)
    ARRIVALS.reset()
    log = open(env.root / f"{program}.log", "wb")
    started_wall = time.time()
    started = time.monotonic()
    proc = subprocess.Popen(command(program, env, build_dir), env=env.env, cwd=env.home, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        ran = wait_until(lambda: ARRIVALS.first(lambda p: p.startswith(SCRIPT_RAN)), 60, interval=0.01,
                         message=f"{program}: the dashboard's script")
        result = {"program": program, "start_s": ran - started}
        for name, predicate in (("probe_s", lambda p: "desktop-check" in p),
                                ("document_s", lambda p: p == "/"),
                                ("app_js_s", lambda p: p.startswith("/static/app.js"))):
            t = ARRIVALS.first(predicate)
            result[name] = None if t is None else t - started
        # The page's fixed workload, after its load event.
        done = wait_until(lambda: ARRIVALS.first_path(lambda p: p.startswith(WORKLOAD_DONE)), 60, interval=0.01,
                          message=f"{program}: the page's workload")
        result["workload_ms"] = float(re.search(r"ms=([\d.]+)", done).group(1))
        settle_from = ARRIVALS.first(lambda p: p.startswith(WORKLOAD_DONE))
        if after_start:
            after_start(proc, result)
            settle_from = time.monotonic()
        time.sleep(max(0.0, settle_from + settle - time.monotonic()))
        log.flush()
        result["phases_s"] = startup_phases(env.root / f"{program}.log", started_wall)
        if proc.poll() is not None:
            # Ended on its own before the measurement: no figure for this run but its start.
            result["exited"] = proc.returncode
            print(f"{program} ended on its own (exit status {proc.returncode})", file=sys.stderr, flush=True)
            return result
        result.update(memory_mib(process_tree(proc.pid, str(env.root))))
        idle_from = time.monotonic() - started
        result["idle_cpu_s"], timeline, by_thread = idle_cpu(proc.pid, str(env.root), idle)
        result["idle_from_s"] = round(idle_from, 2)
        result["idle_cpu_timeline_ms"] = timeline
        result["idle_cpu_by_thread_ms"] = by_thread
        # The same minute without its first LATE_FROM_S seconds (the shell's first update check
        # and the script engine's clean-up after the start page fall there), per minute.
        late = timeline[LATE_FROM_S:]
        result["idle_cpu_late_s"] = sum(late) / 1000 * 60 / len(late) if late else None
        tree = process_tree(proc.pid, str(env.root))
        result["processes"] = len(tree)
        result["process_names"] = sorted(process_names(tree))
        if program == "shell":
            # A second launch hands its link to the running shell and ends.
            t = time.monotonic()
            subprocess.run(command(program, env, build_dir) + ["quillmere://inbox/1"], env=env.env, cwd=env.home,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)
            result["second_launch_s"] = time.monotonic() - t
        return result
    except AssertionError:
        log.flush()
        tail = (env.root / f"{program}.log").read_text(errors="replace").splitlines()[-30:]
        print(f"{program} failed; the end of its log:", *tail, sep="\n", file=sys.stderr)
        raise
    finally:
        kill_tree(proc.pid, proc, grace=3)
        log.close()
        if fresh:
            env.cleanup()


def programs_phase(desktop, dashboard, build_dir, rounds, settle, idle, chromium, warm_home, bare_software):
    page_hooks(dashboard, False)
    programs = [p for p in PROGRAMS
                if (p != "chromium" or chromium) and (p != "bare-software" or bare_software)
                and (p != "gtk-shell" or GTK_SHELL)]
    # A warm home is a user's second and later starts: profile, caches (Mesa's shader cache
    # among them) and settings stay from the runs before.
    homes = {program: ShellEnv(desktop) for program in programs} if warm_home else {}
    try:
        return rounds_of(desktop, build_dir, rounds, settle, idle, programs, homes)
    finally:
        for env in homes.values():
            env.cleanup()


def rounds_of(desktop, build_dir, rounds, settle, idle, programs, homes):
    # One uncounted run each first: the first start after a build reads the freshly linked
    # program from disk, and the first of all fills the page cache with the engine's libraries.
    for program in programs:
        one_run(program, desktop, build_dir, 0, 0, homes.get(program))
    runs = []
    for r in range(rounds):
        # A rotating order: no program always follows the same one.
        order = programs[r % len(programs):] + programs[:r % len(programs)]
        for program in order:
            try:
                result = one_run(program, desktop, build_dir, settle, idle, homes.get(program))
            except AssertionError as error:
                # A start that never reached the dashboard's script: the round goes on without it.
                runs.append({"program": program, "round": r, "failed": str(error)})
                continue
            result["round"] = r
            runs.append(result)
            if "exited" in result:
                continue
            print(f"round {r + 1}/{rounds} {program:8} start {result['start_s']:.3f} s  "
                  f"PSS {result['pss_mib']:.0f} MiB  USS {result['uss_mib']:.0f} MiB  "
                  f"workload {result['workload_ms']:.0f} ms  idle CPU {result['idle_cpu_s'] * 1000:.0f} ms",
                  flush=True)
    return runs


# --- the bridge, timed in the page ------------------------------------------------------------

class NotificationServer:
    """python3-dbusmock's notification daemon on the private bus."""

    def __init__(self, desktop, log_path):
        import dbus
        self.bus = dbus.bus.BusConnection(desktop.dbus_address)
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                     env={"DBUS_SESSION_BUS_ADDRESS": desktop.dbus_address, "PATH": "/usr/bin:/bin"},
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.Notifications"), 15,
                   message="mock notification server")

    def stop(self):
        kill_tree(self.proc.pid, self.proc)
        self.log.close()
        self.bus.close()


TIMED_CALLS = """
const ipc = window.__QUILLMERE_IPC, args = %(args)s, times = [];
for (let i = 0; i < %(warmup)d + %(calls)d; i++) {
  const t0 = performance.now();
  const v = await ipc.invoke(%(command)s, args);
  const dt = performance.now() - t0;
  if (!(%(check)s)) throw new Error('unexpected answer: ' + JSON.stringify(v));
  if (i >= %(warmup)d) times.push(dt);
}
return times;
"""

BRIDGE_CASES = (
    ("app_info", "app_info", {}, "v && typeof v.version === 'string'"),
    ("notify, suppressed", "notify", {"title": "Anna", "body": "Hi", "url": "/inbox/7"}, "v === false"),
    ("notify, shown", "notify", {"title": "Anna", "body": "Hi", "url": "/inbox/7", "force": True}, "v === true"),
)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def bridge_phase(desktop, dashboard, build_dir, calls):
    page_hooks(dashboard, True)
    env = ShellEnv(desktop)
    env.env.pop("QUILLMERE_LOG", None)
    server = NotificationServer(desktop, env.root / "dbusmock.log")
    shell = Shell(env, [str(build_dir / "quillmere-desktop")])
    try:
        mark = dashboard.mark()
        shell.start()
        dashboard.wait_for(kind="load", frame="top", after=mark, timeout=60)
        shell.wait_window()
        # Suppressed means: the window is in front and focused.
        wait_until(shell.is_active, 10, message="window focused")
        out = {}
        for name, cmd, args, check in BRIDGE_CASES:
            body = TIMED_CALLS % {"args": json.dumps(args), "command": json.dumps(cmd), "check": check,
                                  "warmup": 50, "calls": calls}
            times = dashboard.run_js(body, timeout=600)
            out[name] = {"calls": len(times), "median_ms": statistics.median(times),
                         "p99_ms": percentile(times, 0.99), "max_ms": max(times)}
            print(f"bridge {name:20} median {out[name]['median_ms']:.3f} ms  p99 {out[name]['p99_ms']:.3f} ms",
                  flush=True)
        return out
    finally:
        shell.cleanup()
        server.stop()
        env.cleanup()
        page_hooks(dashboard, False)


# --- trace lines per second ------------------------------------------------------------------

def trace_phase(build_dir):
    folder = Path(tempfile.mkdtemp(prefix="trace-bench-", dir=build_dir))
    try:
        report = folder / "report.json"
        subprocess.run([str(build_dir / "bench" / "quillmere-trace-bench"), "--benchmark_repetitions=5",
                        "--benchmark_min_time=0.5", f"--benchmark_out={report}", "--benchmark_out_format=json",
                        str(folder / "trace.jsonl")], check=True, stdout=subprocess.DEVNULL)
        out = {}
        for entry in json.loads(report.read_text())["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                threads = int(entry["threads"])
                out[f"{threads} thread{'s' if threads > 1 else ''}"] = entry["items_per_second"]
        for name, rate in out.items():
            print(f"trace {name}: {rate:,.0f} lines/s", flush=True)
        return out
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- summary -------------------------------------------------------------------------------------

def paired_ratios(runs, key, a, b):
    """Median over rounds of a/b, each round's two runs side by side."""
    by_round = {}
    for run in runs:
        if run.get(key) is not None:
            by_round.setdefault(run["round"], {})[run["program"]] = run[key]
    ratios = [r[a] / r[b] for r in by_round.values() if a in r and b in r and r[b]]
    return statistics.median(ratios) if ratios else None


def summarise(runs):
    summary = {}
    programs = [p for p in PROGRAMS if any(r["program"] == p for r in runs)]
    summary["failed_runs"] = {p: sum(1 for r in runs if r["program"] == p and ("failed" in r or "exited" in r))
                              for p in programs}
    for key in ("start_s", "workload_ms", "probe_s", "document_s", "app_js_s", "pss_mib", "uss_mib", "rss_mib", "idle_cpu_s",
                "idle_cpu_late_s", "processes", "second_launch_s"):
        summary[key] = {}
        for p in programs:
            values = [r[key] for r in runs if r["program"] == p and r.get(key) is not None]
            summary[key][p] = statistics.median(values) if values else None
    summary["phases_s"] = {}
    for p in programs:
        phases = [r["phases_s"] for r in runs if r["program"] == p and r.get("phases_s")]
        summary["phases_s"][p] = {name: statistics.median([ph[name] for ph in phases if name in ph])
                                  for name, _ in PHASES if any(name in ph for ph in phases)}
    summary["idle_cpu_by_thread_ms"] = {}
    for p in programs:
        rounds = [r["idle_cpu_by_thread_ms"] for r in runs if r["program"] == p and "idle_cpu_by_thread_ms" in r]
        names = {name for threads in rounds for name in threads}
        medians = {name: statistics.median([threads.get(name, 0) for threads in rounds]) for name in names}
        summary["idle_cpu_by_thread_ms"][p] = dict(sorted(medians.items(), key=lambda kv: -kv[1]))
    for key in ("start_s", "workload_ms", "pss_mib", "uss_mib", "idle_cpu_s", "idle_cpu_late_s"):
        summary[key + " ratio"] = {f"shell/{other}": paired_ratios(runs, key, "shell", other)
                                   for other in programs if other != "shell"}
        for a, b in EXTRA_RATIOS:
            if a in programs and b in programs:
                summary[key + " ratio"][f"{a}/{b}"] = paired_ratios(runs, key, a, b)
    summary["process_names"] = {p: next((r["process_names"] for r in runs if r["program"] == p and "process_names" in r), [])
                                for p in programs}
    return summary


def table(summary, bridge, trace):
    software = bool(summary.get("start_s", {}).get("bare-software"))

    def ratio(key, other):
        value = summary.get(key + " ratio", {}).get(f"shell/{other}")
        return "–" if value is None else f"×{value:.2f}"

    def cell(key, program, fmt):
        value = summary.get(key, {}).get(program)
        return "–" if value is None else fmt.format(value)

    lines = []
    if summary:
        columns = [p for p in PROGRAMS if summary.get("start_s", {}).get(p) is not None]
        others = columns[1:]
        lines += ["| figure | " + " | ".join(COLUMN_NAMES[p] for p in columns) + " | "
                  + " | ".join(f"shell / {RATIO_NAMES[p]}" for p in others) + " |",
                  "|---|" + "---|" * (len(columns) + len(others))]
        for label, key, fmt in (("start → dashboard script ran, s", "start_s", "{:.3f}"),
                                ("fixed page workload, ms", "workload_ms", "{:.0f}"),
                                ("PSS of the tree after load + settle, MiB", "pss_mib", "{:.0f}"),
                                ("USS (private) of the tree, MiB", "uss_mib", "{:.0f}"),
                                ("CPU over the idle period, s", "idle_cpu_s", "{:.3f}"),
                                (f"the same from its second {LATE_FROM_S}, per minute, s", "idle_cpu_late_s",
                                 "{:.3f}")):
            lines.append(f"| {label} | " + " | ".join(cell(key, p, fmt) for p in columns) + " | "
                         + " | ".join(ratio(key, p) for p in others) + " |")
        lines.append("| processes in the tree | " + " | ".join(cell("processes", p, "{:.0f}") for p in columns)
                     + " |" + " |" * len(others))
        lines.append("| second launch hands over and ends, s | " + cell("second_launch_s", "shell", "{:.3f}")
                     + " |" + " |" * (len(others) * 2))
        pairs = [key for key in summary.get("start_s ratio", {}) if not key.startswith("shell/")]
        if pairs:
            lines += ["", "| figure | " + " | ".join(
                " / ".join(RATIO_NAMES.get(p, p) for p in pair.split("/")) for pair in pairs) + " |",
                "|---|" + "---|" * len(pairs)]
            for label, key in (("start", "start_s"), ("page workload", "workload_ms"), ("PSS", "pss_mib"),
                               ("USS", "uss_mib"), ("idle CPU", "idle_cpu_s")):
                values = [summary.get(key + " ratio", {}).get(pair) for pair in pairs]
                lines.append(f"| {label} | " + " | ".join("–" if v is None else f"×{v:.2f}" for v in values) + " |")
        lines += ["", "Where the shell's start-up goes (medians, s from process start): the start page's check "
                  f"reaches the dashboard at {cell('probe_s', 'shell', '{:.3f}')}, the dashboard's document is "
                  f"requested at {cell('document_s', 'shell', '{:.3f}')} (bare window: "
                  f"{cell('document_s', 'bare', '{:.3f}')}), its script at {cell('app_js_s', 'shell', '{:.3f}')} "
                  f"(bare window: {cell('app_js_s', 'bare', '{:.3f}')})."]
        phases = summary.get("phases_s", {})
        if phases.get("shell") or phases.get("bare"):
            shown = ["shell", "bare"] + (["bare-software"] if software else [])
            lines += ["", "| start-up, s from the exec (medians) | shell | bare window |"
                      + (" bare window, software |" if software else ""), "|---|---|---|" + ("---|" if software else "")]
            rows = [(name, *(phases.get(p, {}).get(name) for p in shown)) for name, _ in PHASES]
            rows.insert(4, ("dashboard's document requested", *(summary["document_s"].get(p) for p in shown)))
            rows.append(("dashboard's script ran", *(summary["start_s"].get(p) for p in shown)))
            for name, *values in rows:
                lines.append(f"| {name} | " + " | ".join("–" if v is None else f"{v:.3f}" for v in values) + " |")
        for program in ("shell", "bare"):
            threads = summary.get("idle_cpu_by_thread_ms", {}).get(program)
            if threads:
                lines += ["", f"Idle CPU of the {program} by thread (median ms over the rounds): "
                          + ", ".join(f"{name} {ms:.1f}" for name, ms in list(threads.items())[:8] if ms > 0) + "."]
    if bridge:
        lines += ["", "| bridge call (page → shell → page) | median, ms | p99, ms | max, ms |", "|---|---|---|---|"]
        for name, b in bridge.items():
            lines.append(f"| {name} | {b['median_ms']:.3f} | {b['p99_ms']:.3f} | {b['max_ms']:.3f} |")
    if trace:
        lines += ["", "| trace writers | lines per second |", "|---|---|"]
        lines += [f"| {name} | {rate:,.0f} |" for name, rate in trace.items()]
    return "\n".join(lines)


def plot(runs, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no plot: python3-matplotlib is not installed", file=sys.stderr)
        return False
    programs = [p for p in PROGRAMS if any(r["program"] == p for r in runs)]
    labels = {"shell": "shell", "bare": "bare window", "bare-software": "bare window,\nsoftware",
              "chromium": "Chromium\n--app"}
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    for ax, key, title in ((axes[0], "start_s", "start → dashboard script ran (s)"),
                           (axes[1], "pss_mib", "PSS of the process tree (MiB)")):
        data = [[r[key] for r in runs if r["program"] == p and r.get(key) is not None] for p in programs]
        ax.boxplot(data, widths=0.5, showfliers=False)
        for i, values in enumerate(data, start=1):
            spread = [i + 0.12 * ((j % 5) - 2) / 2 for j in range(len(values))]
            ax.scatter(spread, values, s=14, alpha=0.7, zorder=3)
        ax.set_xticks(range(1, len(programs) + 1), [labels[p] for p in programs])
        ax.set_title(title)
        ax.grid(axis="y", alpha=0.3)
    fig.suptitle(f"{len(runs) // max(1, len(programs))} rounds, alternating, one machine")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="runs of each program (default 5)")
    parser.add_argument("--settle", type=float, default=10, help="idle seconds before the PSS (default 10)")
    parser.add_argument("--idle", type=float, default=60, help="idle seconds of the CPU figure (default 60)")
    parser.add_argument("--calls", type=int, default=1000, help="timed bridge calls per command (default 1000)")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build")
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--gtk-shell", type=Path,
                        help="the GTK build's quillmere-desktop, measured beside the Qt shell")
    parser.add_argument("--bare-software", action="store_true",
                        help="also run the bare window composing in software (QT_QUICK_BACKEND=software)")
    parser.add_argument("--warm-home", action="store_true",
                        help="keep each program's home, profile and caches across its runs (default: a fresh one each run)")
    parser.add_argument("--only", choices=("programs", "bridge", "trace"), action="append",
                        help="run only these parts (repeatable)")
    parser.add_argument("--latency-ms", type=float, default=0,
                        help="serve the dashboard through a proxy adding this much to each direction of every "
                             "connection, as tc netem on the loopback (default 0: direct)")
    parser.add_argument("--out", type=Path, default=REPO / "bench" / "results")
    args = parser.parse_args()
    parts = set(args.only or ("programs", "bridge", "trace"))
    build_dir = args.build_dir.resolve()
    global GTK_SHELL
    GTK_SHELL = args.gtk_shell.resolve() if args.gtk_shell else None
    if not args.skip_build:
        build(build_dir)

    load_before = os.getloadavg()
    runs, bridge, trace = [], {}, {}
    if parts & {"programs", "bridge"}:
        desktop = start_desktop()
        # Behind the proxy, the dashboard listens on a port of its own and the proxy on its address.
        dashboard = start_dashboard(ports=(8768,) if args.latency_ms else (8765, 8766))
        proxy = DelayingProxy(8765, 8768, args.latency_ms / 1000).start() if args.latency_ms else None
        try:
            if "programs" in parts:
                runs = programs_phase(desktop, dashboard, build_dir, args.rounds, args.settle, args.idle,
                                      not args.no_chromium, args.warm_home, args.bare_software)
            if "bridge" in parts:
                bridge = bridge_phase(desktop, dashboard, build_dir, args.calls)
        finally:
            if proxy:
                proxy.stop()
            dashboard.stop()
            desktop.stop()
    if "trace" in parts:
        trace = trace_phase(build_dir)
    load_after = os.getloadavg()

    summary = summarise(runs) if runs else {}
    args.out.mkdir(parents=True, exist_ok=True)
    result = {"when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "command": " ".join(sys.argv),
              "load_before": load_before, "load_after": load_after, "rounds": args.rounds, "settle_s": args.settle,
              "idle_s": args.idle, "warm_home": args.warm_home, "latency_ms": args.latency_ms, "summary": summary, "bridge": bridge, "trace": trace, "runs": runs}
    (args.out / "latest.json").write_text(json.dumps(result, indent=1) + "\n")
    if runs:
        plot(runs, args.out / "startup-memory.png")
    print()
    print(f"load average before {load_before[0]:.2f} / {load_before[1]:.2f} / {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} / {load_after[1]:.2f} / {load_after[2]:.2f}")
    print(table(summary, bridge, trace))


if __name__ == "__main__":
    main()
