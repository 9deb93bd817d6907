#!/usr/bin/python3
"""What the web engine's accessibility costs: the shell with and without a screen reader announced.

Run (its own network namespace keeps 127.0.0.1:8765 free for whatever else runs on the machine):

    ip netns add benchA11y && ip netns exec benchA11y ip link set lo up
    ip netns exec benchA11y /usr/bin/python3 bench/accessibility.py [--rounds 5] [--settle 10] [--idle 60] \\
        [--build-dir build-dev] [--states off,on,on-read] [--emulate] [--out bench/results/accessibility.json]
    ip netns del benchA11y

Each run of the shell gets a fresh home and an accessibility bus of its own
(/usr/libexec/at-spi-bus-launcher on the private session bus, its settings in memory), started
before the shell. The states:

- off: the bus runs, no screen reader is announced (what most desktops have);
- on: the bus's ScreenReaderEnabled is set before the shell starts, and the shell turns the
  engine's accessibility on by itself;
- on-read: as on, plus one walk of the whole accessibility tree over the bus, the page's included
  (as a screen reader does when it starts), right after the dashboard's script ran; the settle
  time counts from the walk's end.

--emulate is for builds from before the shell read the bus: the on states then also get
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=1.

Start, memory and idle CPU are taken as in bench/run.py (its one_run), one run of each state per
round in a rotating order, after one uncounted run of each state that also checks what the state
does: the shell's log (debug level) and a walk of the tree (is the page on the bus, and when?).
Beside the kernel's PSS, USS and RSS of the tree, the memory sample has the PSS within the tree
(bench/shift.py's, which needs python3-numpy and root), by kind of process, and the bus's own
memory. The binary is copied to a temporary folder first (--no-copy: run it in place), so a
rebuild meanwhile does not change it under the runs. Writes one JSON file and prints a table.
Nothing here is a pass/fail check.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import run as bench  # noqa: E402  (bench/run.py: desktop, dashboard, one timed start, memory, idle CPU)
import shift  # noqa: E402  (bench/shift.py: the PSS within the tree, by kind of process)
from harness_desktop import Accessibility, Desktop, descendants, kill_tree, wait_until  # noqa: E402
from harness_shell import ShellEnv  # noqa: E402

import dbus  # noqa: E402

STATES = ("off", "on", "on-read")
STATE_NAMES = {"off": "off", "on": "on", "on-read": "on, tree read"}
EMULATION = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY": "1"}
KEYS = ("start_s", "tree_pss_mib", "shell_tree_pss_mib", "renderer_tree_pss_mib", "pss_mib", "uss_mib", "rss_mib",
        "shell_rss_mib", "renderer_rss_mib", "idle_cpu_s", "idle_cpu_late_s", "processes", "bus_pss_mib",
        "bus_uss_mib")


# --- the accessibility bus -------------------------------------------------------------------

def status_properties(desktop):
    session = dbus.bus.BusConnection(desktop.dbus_address)
    try:
        props = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"), "org.freedesktop.DBus.Properties")
        return {str(k): bool(v) for k, v in props.GetAll("org.a11y.Status").items()}
    finally:
        session.close()


def announce_screen_reader(desktop):
    """What a screen reader does when it starts: ScreenReaderEnabled on the bus's status."""
    session = dbus.bus.BusConnection(desktop.dbus_address)
    try:
        props = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"), "org.freedesktop.DBus.Properties")
        props.Set("org.a11y.Status", "ScreenReaderEnabled", dbus.Boolean(True))
    finally:
        session.close()
    wait_until(lambda: status_properties(desktop).get("ScreenReaderEnabled"), 5, message="ScreenReaderEnabled")


def walk_tree(a11y, max_depth=60, max_nodes=50000):
    """Every accessible object of every application on the bus, depth first, the web documents'
    contents included: role, name and children of each, as a screen reader reads them.
    Returns counts and the time taken."""
    t0 = time.monotonic()
    registry = a11y.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    apps = [(str(n), str(p)) for n, p in dbus.Interface(registry, "org.a11y.atspi.Accessible").GetChildren()]
    nodes = web_documents = in_web_documents = errors = deepest = 0
    roles = {}
    # (name, path, depth, inside a web document)
    todo = [(n, p, 0, False) for n, p in reversed(apps)]
    seen = set()
    while todo and nodes < max_nodes:
        name, path, depth, in_doc = todo.pop()
        if (name, path) in seen:
            continue
        seen.add((name, path))
        try:
            obj = a11y.bus.get_object(name, path, introspect=False)
            acc = dbus.Interface(obj, "org.a11y.atspi.Accessible")
            role = str(acc.GetRoleName(timeout=10))
            dbus.Interface(obj, "org.freedesktop.DBus.Properties").Get("org.a11y.atspi.Accessible", "Name",
                                                                       timeout=10)
            children = acc.GetChildren(timeout=10)
        except dbus.DBusException:
            errors += 1
            continue
        nodes += 1
        deepest = max(deepest, depth)
        roles[role] = roles.get(role, 0) + 1
        if in_doc:
            in_web_documents += 1
        if role == "web document":
            web_documents += 1
        if depth < max_depth:
            inside = in_doc or role == "web document"
            todo.extend((str(n), str(p), depth + 1, inside) for n, p in reversed(children))
    return {"applications": len(apps), "nodes": nodes, "web_documents": web_documents,
            "nodes_in_web_documents": in_web_documents, "deepest": deepest, "errors": errors,
            "cut_short": bool(todo), "walk_s": round(time.monotonic() - t0, 3),
            "roles": dict(sorted(roles.items(), key=lambda kv: -kv[1]))}


def walk_page_tree(a11y, since, timeout=10):
    """walk_tree once the page's contents are on the bus and complete: the engine fills the web
    document after its accessibility is on, and the dashboard adds its data after its first API
    answers. Walks every half second until two walks in a row find the same number of nodes in
    the page (or `timeout` s have passed); returns the last walk, with when (s from `since`) the
    page's contents were first seen and when they stopped changing."""
    t0 = time.monotonic()
    tries, previous, seen = 0, None, None
    while True:
        tries += 1
        began = time.monotonic()
        tree = walk_tree(a11y)
        count = tree["nodes_in_web_documents"]
        if count and seen is None:
            seen = began - since
        if (count and count == previous) or time.monotonic() - t0 >= timeout:
            break
        previous = count
        time.sleep(0.5)
    tree.update(tries=tries, page_seen_s=None if seen is None else round(seen, 3),
                page_complete_s=round(began - since, 3) if count and count == previous else None,
                spent_s=round(time.monotonic() - t0, 3))
    return tree


# --- one shell ------------------------------------------------------------------------------------

def prepare(state, desktop, emulate):
    """A fresh home and a fresh accessibility bus with the state's status. The bus has a folder of
    its own: its socket lies below its home, and a process naming the shell's folder counts in the
    shell's tree."""
    env = ShellEnv(desktop)
    if emulate and state != "off":
        env.env.update(EMULATION)
    bus_home = Path(tempfile.mkdtemp(prefix="qm-a11y-")) / "home"
    bus_home.mkdir()
    a11y = Accessibility(desktop, bus_home)
    a11y.folder = bus_home.parent
    if state != "off":
        announce_screen_reader(desktop)
    return env, a11y


def stop_bus(a11y):
    a11y.stop()
    shutil.rmtree(a11y.folder, ignore_errors=True)


def bus_memory(a11y):
    """The accessibility bus's own processes: the launcher, its bus daemon and the registry."""
    pids = {a11y.proc.pid, *descendants(a11y.proc.pid)}
    out = bench.memory_mib(pids)
    out["processes"] = len(pids)
    return out


def check_run(state, desktop, build_dir, emulate):
    """One uncounted start at debug level: what the shell says about accessibility, and what a
    walk of the tree finds on the bus."""
    env, a11y = prepare(state, desktop, emulate)
    log_path = env.root / "check.log"
    proc = None
    try:
        status = status_properties(desktop)
        bench.ARRIVALS.reset()
        started = time.monotonic()
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(bench.command("shell", env, build_dir), env=env.env, cwd=env.home,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        ran = wait_until(lambda: bench.ARRIVALS.first(lambda p: p.startswith(bench.SCRIPT_RAN)), 60, interval=0.01,
                         message=f"{state}: the dashboard's script")
        # When the page's contents are on the bus, from the start (none: not within 10 s).
        tree = walk_page_tree(a11y, started) if state != "off" else walk_tree(a11y)
        page_on_bus_s, page_complete_s = tree.get("page_seen_s"), tree.get("page_complete_s")
        time.sleep(3)
        processes = []
        for pid in sorted(bench.process_tree(proc.pid, str(env.root))):
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            kind = re.search(r"--type=(\S+)", cmdline)
            processes.append(Path(cmdline.split(" ", 1)[0]).name + (f" ({kind.group(1)})" if kind else ""))
        tree = walk_tree(a11y)
        lines = [line for line in log_path.read_text(errors="replace").splitlines()
                 if re.search(r"accessib", line, re.I)]
        return {"state": state, "status": status, "start_s": round(ran - started, 3), "processes": processes,
                "page_on_bus_s": page_on_bus_s, "page_complete_s": page_complete_s, "tree": tree,
                "log_lines": lines[:10]}
    finally:
        if proc:
            kill_tree(proc.pid, proc, grace=3)
        stop_bus(a11y)
        env.cleanup()


def measured_run(state, desktop, build_dir, settle, idle, emulate):
    """One timed start (bench/run.py's one_run). The settle time passes in its after_start step,
    which then takes the memory figures of its own (the PSS within the tree, by kind of process,
    and the bus's memory) just before one_run takes the kernel's."""
    env, a11y = prepare(state, desktop, emulate)
    extra = {}

    def after_start(proc, result):
        if state == "on-read":
            # The exec, as one_run counts it (it calls this as soon as the script has run).
            extra["tree"] = walk_page_tree(a11y, time.monotonic() - result["start_s"])
        time.sleep(settle)
        memory = shift.tree_memory(proc.pid, str(env.root))
        extra["memory_by_kind"] = {kind: {k: round(v, 2) for k, v in figures.items()}
                                   for kind, figures in memory["kinds"].items()}
        extra["tree_pss_mib"] = memory["tree"]["tree_pss_mib"]
        for kind in ("shell", "renderer"):
            figures = memory["kinds"].get(kind, {})
            extra[f"{kind}_tree_pss_mib"] = figures.get("tree_pss_mib")
            extra[f"{kind}_rss_mib"] = figures.get("rss_mib")
        bus = bus_memory(a11y)
        extra["bus"] = {k: round(v, 2) for k, v in bus.items()}
        extra["bus_pss_mib"], extra["bus_uss_mib"] = bus["pss_mib"], bus["uss_mib"]

    try:
        status = status_properties(desktop)
        result = bench.one_run("shell", desktop, build_dir, 0, idle, env=env, after_start=after_start)
        result.update(state=state, status=status, settle_s=settle, **extra)
        lines = [line for line in (env.root / "shell.log").read_text(errors="replace").splitlines()
                 if re.search(r"accessib", line, re.I)]
        result["log_lines"] = lines[:10]
        return result
    finally:
        stop_bus(a11y)
        env.cleanup()


# --- summary ------------------------------------------------------------------------------------

def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def paired(runs, key, state, base="off"):
    """Ratio state/base within each round: median, min and max over the rounds."""
    by_round = {}
    for run in runs:
        by_round.setdefault(run["round"], {})[run["state"]] = run.get(key)
    return spread([r[state] / r[base] for r in by_round.values() if r.get(state) is not None and r.get(base)])


def summarise(runs, states):
    summary = {}
    for key in KEYS:
        summary[key] = {s: spread([r.get(key) for r in runs if r["state"] == s]) for s in states}
        if "off" in states:
            summary[key + " ratio to off"] = {s: paired(runs, key, s) for s in states if s != "off"}
    summary["idle_cpu_by_thread_ms"] = {}
    for s in states:
        rounds = [r["idle_cpu_by_thread_ms"] for r in runs if r["state"] == s]
        names = {name for threads in rounds for name in threads}
        medians = {name: statistics.median([t.get(name, 0) for t in rounds]) for name in names}
        summary["idle_cpu_by_thread_ms"][s] = dict(sorted(medians.items(), key=lambda kv: -kv[1])[:12])
    walks = [r["tree"] for r in runs if r.get("tree")]
    if walks:
        summary["tree walk"] = {k: spread([w[k] for w in walks])
                                for k in ("nodes", "nodes_in_web_documents", "walk_s")}
    return summary


def table(summary, states):
    def cell(key, state, fmt):
        s = summary[key].get(state)
        return "–" if not s else f"{fmt.format(s['median'])} ({fmt.format(s['min'])}–{fmt.format(s['max'])})"

    def ratio(key, state):
        s = summary.get(key + " ratio to off", {}).get(state)
        return "–" if not s else f"×{s['median']:.2f} ({s['min']:.2f}–{s['max']:.2f})"

    others = [s for s in states if s != "off"] if "off" in states else []
    lines = ["| figure | " + " | ".join(STATE_NAMES[s] for s in states) + " | "
             + " | ".join(f"{STATE_NAMES[s]} / off" for s in others) + " |",
             "|---|" + "---|" * (len(states) + len(others))]
    for label, key, fmt in (("start → dashboard script ran, s", "start_s", "{:.3f}"),
                            ("PSS within the tree after settle, MiB", "tree_pss_mib", "{:.1f}"),
                            ("… of the shell's process", "shell_tree_pss_mib", "{:.1f}"),
                            ("… of the renderer", "renderer_tree_pss_mib", "{:.1f}"),
                            ("PSS of the tree (kernel's), MiB", "pss_mib", "{:.0f}"),
                            ("USS (private) of the tree, MiB", "uss_mib", "{:.0f}"),
                            ("RSS of the tree, MiB", "rss_mib", "{:.1f}"),
                            ("RSS of the shell's process, MiB", "shell_rss_mib", "{:.1f}"),
                            ("RSS of the renderer, MiB", "renderer_rss_mib", "{:.1f}"),
                            ("CPU over the idle period, s", "idle_cpu_s", "{:.3f}"),
                            (f"the same from its second {bench.LATE_FROM_S}, per minute, s", "idle_cpu_late_s",
                             "{:.3f}"),
                            ("processes in the tree", "processes", "{:.0f}"),
                            ("PSS of the accessibility bus (launcher, daemon, registry), MiB", "bus_pss_mib",
                             "{:.1f}"),
                            ("USS of the accessibility bus, MiB", "bus_uss_mib", "{:.1f}")):
        lines.append(f"| {label} | " + " | ".join(cell(key, s, fmt) for s in states) + " | "
                     + " | ".join(ratio(key, s) for s in others) + " |")
    return "\n".join(lines)


# --- main -----------------------------------------------------------------------------------------

def snapshot(build_dir):
    """A copy of the binary (and the dictionaries beside it) that no rebuild touches."""
    folder = Path(tempfile.mkdtemp(prefix="qm-a11y-bench-"))
    shutil.copy2(build_dir / "quillmere-desktop", folder / "quillmere-desktop")
    if (build_dir / "qtwebengine_dictionaries").is_dir():
        shutil.copytree(build_dir / "qtwebengine_dictionaries", folder / "qtwebengine_dictionaries")
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="runs of each state (default 5)")
    parser.add_argument("--settle", type=float, default=10, help="idle seconds before the memory sample (default 10)")
    parser.add_argument("--idle", type=float, default=60, help="idle seconds of the CPU figure (default 60)")
    parser.add_argument("--build-dir", type=Path, default=bench.REPO / "build-dev",
                        help="where quillmere-desktop is (a demo build; default build-dev)")
    parser.add_argument("--no-copy", action="store_true", help="run the binary in place, not a copy of it")
    parser.add_argument("--states", default=",".join(STATES),
                        help=f"comma-separated, of {', '.join(STATES)} (default all three)")
    parser.add_argument("--emulate", action="store_true",
                        help="also set " + " and ".join(f"{k}=1" for k in EMULATION) + " in the on states, "
                             "for a shell that does not read the bus itself")
    parser.add_argument("--out", type=Path, default=bench.REPO / "bench" / "results" / "accessibility.json")
    args = parser.parse_args()
    states = [s.strip() for s in args.states.split(",") if s.strip()]
    unknown = [s for s in states if s not in STATES]
    if unknown:
        parser.error(f"unknown state(s): {', '.join(unknown)}")
    source = args.build_dir.resolve()
    binary = source / "quillmere-desktop"
    digest = hashlib.sha256(binary.read_bytes()).hexdigest()
    built = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(binary.stat().st_mtime))
    build_dir = source if args.no_copy else snapshot(source)

    load_before = os.getloadavg()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    desktop = Desktop().start()
    dashboard = bench.start_dashboard()
    bench.page_hooks(dashboard, False)
    checks, runs = [], []
    try:
        # Uncounted: the first start reads the program from disk; each also shows what its state does.
        for state in states:
            check = check_run(state, desktop, build_dir, args.emulate)
            checks.append(check)
            t = check["tree"]
            print(f"check {STATE_NAMES[state]:14} status {check['status']}  apps on the bus {t['applications']}  "
                  f"nodes {t['nodes']} ({t['nodes_in_web_documents']} in {t['web_documents']} web document(s), "
                  f"{t['walk_s']:.2f} s)  page on the bus at {check['page_on_bus_s']} s, complete at {check['page_complete_s']} s", flush=True)
            print(f"    processes: {', '.join(check['processes'])}", flush=True)
            for line in check["log_lines"]:
                print(f"    log: {line}", flush=True)
        for r in range(args.rounds):
            order = states[r % len(states):] + states[:r % len(states)]
            for state in order:
                result = measured_run(state, desktop, build_dir, args.settle, args.idle, args.emulate)
                result["round"] = r
                runs.append(result)
                walked = result.get("tree")
                print(f"round {r + 1}/{args.rounds} {STATE_NAMES[state]:14} start {result['start_s']:.3f} s  "
                      f"PSS {result['pss_mib']:.0f} MiB  USS {result['uss_mib']:.0f} MiB  "
                      f"idle CPU {result['idle_cpu_s'] * 1000:.0f} ms"
                      + (f"  walk {walked['nodes']} nodes in {walked['walk_s']:.2f} s" if walked else ""),
                      flush=True)
    finally:
        dashboard.stop()
        desktop.stop()
        if not args.no_copy:
            shutil.rmtree(build_dir, ignore_errors=True)
    load_after = os.getloadavg()

    summary = summarise(runs, states) if runs else {}
    result = {"when": f"{started} – {time.strftime('%H:%M UTC', time.gmtime())}", "command": " ".join(sys.argv),
              "binary": {"path": str(binary), "sha256": digest, "modified": built},
              "emulated": args.emulate, "environment when on": EMULATION if args.emulate else {},
              "accessibility bus": "one per run, started before the shell",
              "load_before": load_before, "load_after": load_after, "rounds": args.rounds,
              "settle_s": args.settle, "idle_s": args.idle, "states": states, "checks": checks,
              "summary": summary, "runs": runs}
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(result, indent=1) + "\n")
    print()
    print(f"load average before {load_before[0]:.2f} / {load_before[1]:.2f} / {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} / {load_after[1]:.2f} / {load_after[2]:.2f}")
    if summary:
        print(table(summary, states))
        if summary.get("tree walk"):
            w = summary["tree walk"]
            print(f"\ntree walk: {w['nodes']['median']:.0f} nodes ({w['nodes_in_web_documents']['median']:.0f} in "
                  f"the page), {w['walk_s']['median']:.2f} s")


if __name__ == "__main__":
    main()
