#!/usr/bin/python3
"""A compressed shift: the memory of the shell's process tree over hours of an agent's work.

Run (as root, for /proc/PID/pagemap; in a network namespace of its own while the e2e suite uses
127.0.0.1:8765, see bench/README.md):
    /usr/bin/python3 bench/shift.py [--hours 8] [--settle 20] [--gap 0.1] [--rest 0] [--build-dir build]
        [--skip-build] [--keep] [--out bench/results] [--replot]

One shell (demo build) on the demo dashboard with its test hooks, python3-dbusmock's notification
server on the private session bus, under Xvfb + openbox. A simulated hour is a fixed block of
events, in ten cycles of: window hidden (`--test-window=closed`, a second launch), 25 customer
messages to random conversations of c1…c300 (`POST /__demo/message`: the page calls `notify`,
which pops up, and `set_badge`) with two route changes by the page's router
(`window.__quillmere.navigate`), window shown (`--test-window=front`), 5 more messages
(suppressed in front), and two deep links (`quillmere://inbox/c<n>`, second launches). Halfway
through each hour the page reloads itself (`location.reload()`), and in hours 3, 5, 7… its
renderer is killed (SIGKILL to the QtWebEngineProcess of `--type=renderer`) and the shell loads
the dashboard again by itself. That is 300 messages, 40 route changes and 10 hide/show cycles
an hour.

After each hour, --settle seconds of rest, then five samples a second apart of the PSS, USS
and RSS of every process of the tree (bench/run.py's memory_mib) and of its PSS within the tree
(each page divided among the tree's own processes only, from /proc/PID/pagemap: the kernel's PSS
moves with every other program of the same libraries), per process kind (the shell, the
renderer, the zygotes); the median of the five is the hour's figure. Then the page runs two full
collections of its script engine (gc(), exposed with --js-flags=--expose-gc) and three more
samples follow. The tree is also sampled every 5 s throughout for the plot. Growth is from the
end of the first hour to the end of the last. --rest adds minutes at rest after the last hour.
Writes bench/results/shift.json and bench/results/shift-memory.png. Nothing here passes or
fails.
"""
import argparse
import json
import os
import random
import re
import signal
import statistics
import sys
import threading
import time
from pathlib import Path

import run as bench  # noqa: E402  (bench/run.py: build, process trees, memory, notification server)
from harness_dashboard import Dashboard, demo_server  # noqa: E402
from harness_desktop import Desktop, descendants  # noqa: E402
from harness_shell import Shell, ShellEnv  # noqa: E402

CONVERSATIONS = 300
CYCLES = 10
HIDDEN_MESSAGES = 25
SHOWN_MESSAGES = 5
BODIES = demo_server.CUSTOMER_LINES + [
    "Order #{n} arrived damaged, the box was open.",
    "Could you resend invoice {n}? I can't find it in my mail.",
    "Hello again — any news on ticket {n}?",
    "My account {n} is locked after the password reset.",
    "Ok.",
    "I tried that {n} times already and it still says the payment failed, the card is fine in other shops "
    "and my bank says nothing was blocked on their side. What else can I do?",
    "Grüße aus Köln! Die Lieferung {n} ist unvollständig.",
    "¿Tienen envío a Canarias? Pedido {n}.",
    "👍 thanks",
]
COLLECT = "gc(); await new Promise((done) => setTimeout(done, 500)); gc(); return true;"
PAGE_FIGURES = """
const inbox = (typeof app === 'object' && app.inbox) || [];
return {heap_mib: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
        nodes: document.getElementsByTagName('*').length,
        conversations: inbox.length,
        messages: inbox.reduce((n, c) => n + c.messages.length, 0)};
"""


# --- the tree, by kind of process ------------------------------------------------------------

def kind_of(pid, shell_pid):
    if pid == shell_pid:
        return "shell"
    try:
        # The engine's processes rewrite their command line into one string.
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return None
    match = re.search(r"--type=(\S+)", cmdline)
    if not match:
        return Path(cmdline.split(" ", 1)[0]).name or "other"
    # Two zygotes: one forks the renderers, the other (--no-zygote-sandbox) what runs unsandboxed.
    return "zygote (no sandbox)" if match.group(1) == "zygote" and "--no-zygote-sandbox" in cmdline else match.group(1)


PAGE = 4096
PFN_MASK = (1 << 55) - 1
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$")


def resident_pages(pid):
    """The physical page numbers of pid's resident pages, as (anonymous and shared memory, files)."""
    import numpy as np
    anon, files = [], []
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        region = None
        for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
            match = MAPPING.match(line)
            if match:
                region = (int(match.group(1), 16), int(match.group(2), 16), match.group(3))
            elif line.startswith("Rss:") and region and int(line.split()[1]) > 0:
                start, end, name = region
                entries = np.frombuffer(os.pread(fd, (end - start) // PAGE * 8, start // PAGE * 8), dtype=np.uint64)
                present = entries[(entries >> np.uint64(63)) == 1] & np.uint64(PFN_MASK)
                is_file = name.startswith("/") and not name.startswith(("/memfd:", "/dev/shm/")) and "(deleted)" not in name
                (files if is_file else anon).append(present)
    finally:
        os.close(fd)
    join = lambda parts: np.concatenate(parts) if parts else np.zeros(0, np.uint64)  # noqa: E731
    return join(anon), join(files)


def pss_within(pids):
    """PSS with each page shared among the processes of `pids` only, per pid: {pid: (anon MiB, file MiB)}.

    The kernel's PSS divides a page by every process mapping it, so the tree's PSS falls and rises
    with other programs of the same libraries (the e2e suite's shells and engines on this machine):
    this one is the tree's memory as if it ran alone."""
    import numpy as np
    pages = {}
    for pid in pids:
        try:
            pages[pid] = resident_pages(pid)
        except (OSError, ValueError):
            continue
    if not pages:
        return {}
    numbers, counts = np.unique(np.concatenate([p for pair in pages.values() for p in pair]), return_counts=True)
    if len(numbers) == 1 and numbers[0] == 0:
        # Without CAP_SYS_ADMIN the kernel hides the frame numbers (all read as 0).
        raise RuntimeError("the PSS within the tree needs root: /proc/PID/pagemap shows no page frame numbers")

    def share(pfns):
        return float((1.0 / counts[np.searchsorted(numbers, pfns)]).sum()) * PAGE / 1048576
    return {pid: (share(anon), share(files)) for pid, (anon, files) in pages.items()}


def tree_memory(shell_pid, marker):
    """Memory of the whole tree and of each kind of process in it (MiB), and the process count:
    the kernel's PSS, USS and RSS (bench/run.py's memory_mib) and the PSS within the tree."""
    pids = bench.process_tree(shell_pid, marker)
    within = pss_within(pids)
    by_kind = {}
    for pid in pids:
        kind = kind_of(pid, shell_pid)
        if kind:
            by_kind.setdefault(kind, []).append(pid)

    def figures(group):
        out = bench.memory_mib(group)
        anon = sum(within.get(pid, (0, 0))[0] for pid in group)
        files = sum(within.get(pid, (0, 0))[1] for pid in group)
        out.update(tree_pss_mib=anon + files, tree_pss_anon_mib=anon, tree_pss_file_mib=files)
        return out
    return {"tree": figures(pids), "processes": len(pids),
            "kinds": {kind: dict(figures(group), count=len(group)) for kind, group in sorted(by_kind.items())}}


def shell_counts(pid):
    """Threads and open files of the shell's own process: what a leak of either shows as."""
    try:
        threads = len(os.listdir(f"/proc/{pid}/task"))
        files = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return {}
    return {"threads": threads, "open_files": files}


def median_sample(samples):
    """The median, value by value, of several tree_memory() samples."""
    def med(values):
        return statistics.median(values) if values else None
    out = {"tree": {k: med([s["tree"][k] for s in samples]) for k in samples[0]["tree"]},
           "processes": med([s["processes"] for s in samples]), "kinds": {}}
    for kind in sorted({k for s in samples for k in s["kinds"]}):
        present = [s["kinds"][kind] for s in samples if kind in s["kinds"]]
        out["kinds"][kind] = {k: med([p[k] for p in present]) for k in present[0]}
    return out


class Sampler:
    """The tree's PSS every `interval` seconds, for the plot."""

    def __init__(self, shell_pid, marker, started, interval=5.0):
        self.shell_pid, self.marker, self.started, self.interval = shell_pid, marker, started, interval
        self.points = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(10)

    def _run(self):
        while not self._stop.wait(self.interval):
            sample = tree_memory(self.shell_pid, self.marker)
            self.points.append({"t_s": round(time.monotonic() - self.started, 1),
                                "pss_mib": round(sample["tree"]["pss_mib"], 1),
                                "tree_pss_mib": round(sample["tree"]["tree_pss_mib"], 1),
                                "kinds": {k: round(v["tree_pss_mib"], 1) for k, v in sample["kinds"].items()}})


# --- the shift -----------------------------------------------------------------------------------

class Shift:
    def __init__(self, desktop, dashboard, build_dir, gap, settle):
        self.dashboard, self.gap, self.settle = dashboard, gap, settle
        self.env = ShellEnv(desktop)
        # The level a user runs with; "loading the dashboard again" is an info line.
        self.env.env.pop("QUILLMERE_LOG", None)
        # For the figures only: the page's heap in bytes (not in steps of about 10 MB), and gc()
        # in the page for the samples after a full collection.
        self.env.env["QTWEBENGINE_CHROMIUM_FLAGS"] += " --enable-precise-memory-info --js-flags=--expose-gc"
        self.server = bench.NotificationServer(desktop, self.env.root / "dbusmock.log")
        import dbus
        self.mock = dbus.Interface(self.server.bus.get_object("org.freedesktop.Notifications",
                                                              "/org/freedesktop/Notifications"),
                                   "org.freedesktop.DBus.Mock")
        self.shell = Shell(self.env, [str(build_dir / "quillmere-desktop")])
        self.started = None
        self.events = []  # (t_s, what): reloads and renderer losses, for the plot
        self.last_loss = None

    def t(self):
        return round(time.monotonic() - self.started, 1)

    def start(self):
        mark = self.dashboard.mark()
        self.started = time.monotonic()
        self.shell.start()
        self.dashboard.wait_for(kind="load", frame="top", after=mark, timeout=60)
        self.shell.wait_window()
        return self

    def stop(self, keep=False):
        # Each step even when one before it fails (an X connection the server closed): nothing
        # of the run may stay behind.
        for step in (self.shell.cleanup, self.server.stop, lambda: self.env.cleanup(keep=keep)):
            try:
                step()
            except Exception as exc:  # reported, and the next step still runs
                print(f"clean-up: {exc!r}", file=sys.stderr)
        if keep:
            print(f"kept {self.env.root}")

    @property
    def pid(self):
        return self.shell.pid

    def message(self, rng):
        body = rng.choice(BODIES).format(n=rng.randint(1000, 99999))
        self.dashboard.post_message(f"c{rng.randint(1, CONVERSATIONS)}", body)
        time.sleep(self.gap)

    def navigate(self, rng):
        route = f"/inbox/c{rng.randint(1, CONVERSATIONS)}" if rng.random() < 0.8 else rng.choice(
            ["/inbox", "/customers", "/team", "/?settings=notifications"])
        self.dashboard.run_js(f"return window.__quillmere.navigate({json.dumps(route)});", timeout=30)

    def deep_link(self, rng):
        rc, _ = self.shell.launch_second(f"quillmere://inbox/c{rng.randint(1, CONVERSATIONS)}")
        if rc != 0:
            raise RuntimeError(f"deep link launch ended with {rc}: {self.shell.second_output()}")

    def window(self, state):
        rc, _ = self.shell.launch_second(f"--test-window={state}")
        if rc != 0:
            raise RuntimeError(f"--test-window={state} ended with {rc}: {self.shell.second_output()}")

    def reload(self):
        mark = self.dashboard.mark()
        # Later than the command's own answer, which the unloading page would otherwise lose.
        self.dashboard.run_js("setTimeout(() => location.reload(), 100); return true;", timeout=30)
        self.dashboard.wait_for(kind="load", frame="top", after=mark, timeout=60)
        self.events.append((self.t(), "reload"))

    def lose_renderer(self):
        # A third loss within a minute sends the shell to its start page: keep them a minute apart.
        if self.last_loss is not None:
            time.sleep(max(0.0, self.last_loss + 65 - time.monotonic()))
        renderers = [p for p in descendants(self.pid) if kind_of(p, self.pid) == "renderer"]
        if len(renderers) != 1:
            raise RuntimeError(f"expected one renderer, found {renderers}")
        mark, log_mark = self.dashboard.mark(), self.shell.log_mark()
        os.kill(renderers[0], signal.SIGKILL)
        self.last_loss = time.monotonic()
        self.shell.wait_log(r"loading the dashboard again", timeout=30, since=log_mark)
        self.dashboard.wait_for(kind="load", frame="top", after=mark, timeout=60)
        self.events.append((self.t(), "renderer lost"))

    def hour(self, number, lose_renderer):
        rng = random.Random(number)
        counts = {"messages": 0, "route changes": 0, "hide/show": 0, "reloads": 0, "renderer losses": 0}
        for cycle in range(CYCLES):
            self.window("closed")
            navigate_at = {HIDDEN_MESSAGES // 3, 2 * HIDDEN_MESSAGES // 3}
            for i in range(HIDDEN_MESSAGES):
                self.message(rng)
                if i in navigate_at:
                    self.navigate(rng)
                    counts["route changes"] += 1
            self.window("front")
            counts["hide/show"] += 1
            for _ in range(SHOWN_MESSAGES):
                self.message(rng)
            counts["messages"] += HIDDEN_MESSAGES + SHOWN_MESSAGES
            for _ in range(2):
                self.deep_link(rng)
                counts["route changes"] += 1
            if cycle == CYCLES // 2 - 1:
                self.reload()
                counts["reloads"] += 1
                if lose_renderer:
                    self.lose_renderer()
                    counts["renderer losses"] += 1
        return counts

    def popped_up(self):
        """Notify calls the server has had since the last call, which forgets them (the mock keeps
        every call it had)."""
        n = len(self.mock.GetMethodCalls("Notify"))
        self.mock.ClearCalls()
        return n

    def sample(self, samples=5):
        time.sleep(self.settle)
        taken = []
        for _ in range(samples):
            taken.append(tree_memory(self.pid, str(self.env.root)))
            time.sleep(1)
        out = median_sample(taken)
        out["t_s"] = self.t()
        out["shell_process"] = shell_counts(self.pid)
        try:
            out["page"] = self.dashboard.run_js(PAGE_FIGURES, timeout=30)
        except AssertionError as exc:
            out["page"] = {"error": str(exc)}
        # The page's garbage comes and goes by tens of MiB with the script engine's own timing
        # (a reload's leftovers stay until some later moment): a full collection, then the
        # same samples again, shows what the renderer keeps.
        try:
            self.dashboard.run_js(COLLECT, timeout=30)
        except AssertionError as exc:
            out["collected"] = None
            out["collect_error"] = str(exc)
            return out
        time.sleep(2)
        collected = []
        for _ in range(3):
            time.sleep(1)
            collected.append(tree_memory(self.pid, str(self.env.root)))
        out["collected"] = median_sample(collected)
        return out


FIGURES = ("tree_pss_mib", "tree_pss_anon_mib", "tree_pss_file_mib", "pss_mib", "uss_mib", "rss_mib")
LOG_LINE = re.compile(r"^\S+Z (\w+)\s+(\S+): (.+)$")


def log_summary(text):
    """Lines of the shell's log by level, and its warnings and errors by message (numbers as #)."""
    levels, messages = {}, {}
    for line in text.splitlines():
        match = LOG_LINE.match(line)
        if not match:
            continue
        level = match.group(1).upper()
        levels[level] = levels.get(level, 0) + 1
        if level in ("WARN", "WARNING", "ERROR"):
            key = f"{level} {match.group(2)}: " + re.sub(r"\d+", "#", match.group(3))[:160]
            messages[key] = messages.get(key, 0) + 1
    return {"levels": levels, "warnings_and_errors": dict(sorted(messages.items(), key=lambda kv: -kv[1]))}


# --- report ----------------------------------------------------------------------------------------

def figure(hour, part, kind, key):
    """One figure of an hour's samples: part "tree" (as sampled) or "collected" (after a full
    collection in the page), of the whole tree (kind None) or of one kind of process."""
    sample = hour if part == "tree" else hour.get("collected")
    if not sample:
        return None
    return sample["tree"].get(key) if kind is None else sample["kinds"].get(kind, {}).get(key)


def growth(first, last, pick):
    a, b = pick(first), pick(last)
    return None if not a or b is None else (b - a) / a


def plot(result, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        print("no plot: python3-matplotlib is not installed")
        return False
    hours = result["hours"]
    fig, axes = plt.subplots(1, 2, figsize=(11.5, 4.4), gridspec_kw={"width_ratios": [3, 2]})
    ax = axes[0]
    timeline = result["timeline"]
    minutes = [p["t_s"] / 60 for p in timeline]
    ax.plot(minutes, [p["pss_mib"] for p in timeline], lw=0.8, color="tab:gray", alpha=0.7,
            label="PSS (kernel: shared with other programs too)")
    ax.plot(minutes, [p["tree_pss_mib"] for p in timeline], lw=1, color="tab:blue",
            label="PSS within the tree, every 5 s")
    ax.scatter([h["t_s"] / 60 for h in hours], [h["tree"]["tree_pss_mib"] for h in hours], color="tab:blue",
               zorder=3, s=22, label="end of each hour, after settling")
    if result.get("rest"):
        ax.scatter([result["rest"]["t_s"] / 60], [result["rest"]["tree"]["tree_pss_mib"]], color="tab:blue", marker="D",
                   zorder=3, s=26, label=f"after {result['rest']['minutes']:g} min at rest")
    for t, what in result["events"]:
        ax.axvline(t / 60, color="tab:red" if what == "renderer lost" else "tab:olive", lw=0.8,
                   ls="-" if what == "renderer lost" else ":")
    ax.plot([], [], color="tab:red", lw=0.8, label="renderer killed")
    ax.plot([], [], color="tab:olive", lw=0.8, ls=":", label="page reloaded")
    ax.set_xlabel("minutes since start")
    ax.set_ylabel("MiB")
    ax.set_ylim(bottom=0)
    ax.set_title("the shell's process tree")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=7.5, loc="lower right")
    ax = axes[1]
    kinds = sorted({k for h in hours for k in h["kinds"]}, key=lambda k: (k != "shell", k != "renderer", k))
    for kind in kinds:
        line, = ax.plot([h["hour"] for h in hours], [h["kinds"].get(kind, {}).get("tree_pss_mib") for h in hours],
                        marker="o", ms=3, label=kind)
        if kind == "renderer":
            ax.plot([h["hour"] for h in hours],
                    [figure(h, "collected", kind, "tree_pss_mib") for h in hours],
                    ls="--", lw=0.9, color=line.get_color(), label="renderer after a full collection")
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    ax.set_xlabel("simulated hour (0: after load)")
    ax.set_ylabel("MiB")
    ax.set_ylim(0, 1.3 * max(h["kinds"]["shell"]["tree_pss_mib"] for h in hours))
    ax.set_title("PSS within the tree by process, end of each hour")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=7.5, ncol=2, loc="upper center")
    fig.suptitle(f"{len(hours) - 1} simulated hours, {result['totals']['messages']} messages. PSS within the tree from "
                 f"the end of hour 1 to the end: {result['growth']['tree_pss_mib'] * 100:+.1f} % as sampled, "
                 f"{result['growth_collected']['tree_pss_mib'] * 100:+.1f} % after a full collection in the page",
                 fontsize=10.5)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hours", type=int, default=8, help="simulated hours (default 8)")
    parser.add_argument("--settle", type=float, default=20, help="seconds of rest before each sample (default 20)")
    parser.add_argument("--gap", type=float, default=0.1, help="seconds between messages (default 0.1)")
    parser.add_argument("--rest", type=float, default=0,
                        help="minutes at rest after the last hour, window in front, sampled again at the end "
                             "(default 0): what the shell does by the clock, the page check every 5 s among it")
    parser.add_argument("--build-dir", type=Path, default=bench.REPO / "build")
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the shell's folder (logs) and print its path")
    parser.add_argument("--out", type=Path, default=bench.REPO / "bench" / "results")
    parser.add_argument("--replot", action="store_true", help="only draw the plot again from the shift.json in --out")
    args = parser.parse_args()
    if args.replot:
        plot(json.loads((args.out / "shift.json").read_text()), args.out / "shift-memory.png")
        return
    build_dir = args.build_dir.resolve()
    if not args.skip_build:
        bench.build(build_dir)

    load_before = os.getloadavg()
    wall_start = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    desktop = dashboard = shift = sampler = None
    hours, totals, failed, rest = [], {}, True, None
    try:
        desktop = Desktop().start()
        dashboard = Dashboard(demo_server.make_app(test_hooks=True, message_interval=None)).start()
        shift = Shift(desktop, dashboard, build_dir, args.gap, args.settle)
        shift.start()
        sampler = Sampler(shift.pid, str(shift.env.root), shift.started).start()
        first = shift.sample()
        first.update(hour=0, events={}, popped_up=shift.popped_up())
        hours.append(first)
        print(f"hour 0 (after load)  PSS within the tree {first['tree']['tree_pss_mib']:.1f} MiB, "
              f"kernel's {first['tree']['pss_mib']:.1f} MiB", flush=True)
        for number in range(1, args.hours + 1):
            began = time.monotonic()
            # Hour 1 and the last hour end alike: a renderer of about an hour that has reloaded once.
            counts = shift.hour(number, lose_renderer=number % 2 == 1 and number > 1)
            took = time.monotonic() - began
            entry = shift.sample()
            entry.update(hour=number, events=counts, seconds=round(took, 1), popped_up=shift.popped_up())
            hours.append(entry)
            for k, v in counts.items():
                totals[k] = totals.get(k, 0) + v
            kinds = ", ".join(f"{k} {v['tree_pss_mib']:.1f}" for k, v in entry["kinds"].items())
            print(f"hour {number} ({took:.0f} s, {entry['popped_up']} popped up)  PSS within the tree "
                  f"{entry['tree']['tree_pss_mib']:.1f} MiB ({kinds}), kernel's {entry['tree']['pss_mib']:.1f}, "
                  f"RSS {entry['tree']['rss_mib']:.1f}; after a collection "
                  f"{figure(entry, 'collected', None, 'tree_pss_mib') or 0:.1f} "
                  f"(renderer {figure(entry, 'collected', 'renderer', 'tree_pss_mib') or 0:.1f})  "
                  f"shell {entry['shell_process']}  page {entry['page']}", flush=True)
        rest = None
        if args.rest:
            mark = shift.t()
            time.sleep(max(0.0, args.rest * 60 - args.settle))
            rest = shift.sample()
            rest.update(minutes=args.rest, from_t_s=mark)
            print(f"after {args.rest:g} min at rest  PSS within the tree {rest['tree']['tree_pss_mib']:.1f} MiB, "
                  f"after a collection {figure(rest, 'collected', None, 'tree_pss_mib') or 0:.1f} "
                  f"(shell {rest['kinds']['shell']['tree_pss_mib']:.1f}, "
                  f"renderer {figure(rest, 'collected', 'renderer', 'tree_pss_mib') or 0:.1f})", flush=True)
        logs = log_summary(shift.shell.log_text())
        failed = False
    except BaseException:
        failed = True
        raise
    finally:
        # A failed run keeps the shell's folder: its log says what happened.
        for step in (sampler and sampler.stop, shift and (lambda: shift.stop(keep=args.keep or failed)),
                     dashboard and dashboard.stop, desktop and desktop.stop):
            if step:
                step()
    load_after = os.getloadavg()

    totals["popped up"] = sum(h["popped_up"] for h in hours[1:])
    result = {"when": wall_start, "command": " ".join(["bench/shift.py"] + sys.argv[1:]),
              "load_before": load_before, "load_after": load_after, "hours_simulated": args.hours,
              "settle_s": args.settle, "gap_s": args.gap, "totals": totals,
              # From the end of hour 1 to the end, and to the largest end of an hour after it.
              "growth": {key: growth(hours[1], hours[-1], lambda h, key=key: figure(h, "tree", None, key))
                         for key in FIGURES},
              "largest_after_hour_1": {key: max((g for g in (growth(hours[1], h, lambda h, key=key: figure(h, "tree", None, key))
                                                                for h in hours[2:]) if g is not None), default=None)
                                       for key in FIGURES},
              "growth_collected": {key: growth(hours[1], hours[-1], lambda h, key=key: figure(h, "collected", None, key))
                                   for key in FIGURES},
              "growth_by_kind": {kind: {key: growth(hours[1], hours[-1],
                                                    lambda h, kind=kind, key=key: figure(h, "tree", kind, key))
                                        for key in FIGURES} for kind in hours[-1]["kinds"]},
              "growth_by_kind_collected": {kind: {key: growth(hours[1], hours[-1],
                                                              lambda h, kind=kind, key=key: figure(h, "collected", kind, key))
                                                  for key in FIGURES} for kind in hours[-1]["kinds"]},
              "hours": hours, "events": shift.events, "log": logs,
              # At rest after the last hour: against the last hour's end, so only the clock's work is between.
              "rest": rest, "rest_growth": {
                  part: {kind or "tree": {key: growth(hours[-1], rest, lambda h, part=part, kind=kind, key=key:
                                                      figure(h, part, kind, key)) for key in FIGURES}
                         for kind in (None, "shell", "renderer")} for part in ("tree", "collected")} if rest else None,
              "timeline": sampler.points if sampler else []}
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "shift.json").write_text(json.dumps(result, indent=1, ensure_ascii=False) + "\n")
    plot(result, args.out / "shift-memory.png")
    print()
    print(f"load average before {load_before[0]:.2f} / {load_before[1]:.2f} / {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} / {load_after[1]:.2f} / {load_after[2]:.2f}")
    print(f"totals: {totals}")
    print(f"from the end of hour 1 to the end of hour {args.hours}:")
    for key in FIGURES:
        print(f"  {key:18} {hours[1]['tree'][key]:7.1f} → {hours[-1]['tree'][key]:7.1f} MiB  "
              f"{result['growth'][key] * 100:+6.1f} %   by process: "
              + ", ".join(f"{kind} {g[key] * 100:+.1f} %" for kind, g in result["growth_by_kind"].items()
                          if g[key] is not None))
    print("after a full collection in the page: "
          + ", ".join(f"{key} {g * 100:+.1f} %" for key, g in result["growth_collected"].items() if g is not None)
          + "; renderer " + ", ".join(f"{key} {g * 100:+.1f} %" for key, g in
                                      result["growth_by_kind_collected"].get("renderer", {}).items() if g is not None))
    print("largest end of an hour after hour 1, against hour 1: "
          + ", ".join(f"{key} {g * 100:+.1f} %" for key, g in result["largest_after_hour_1"].items() if g is not None))
    if result["rest_growth"]:
        for part, label in (("tree", "as sampled"), ("collected", "after a full collection")):
            print(f"{args.rest:g} min at rest after hour {args.hours}, {label}: "
                  + ", ".join(f"{kind} {g['tree_pss_mib'] * 100:+.1f} %" for kind, g in result["rest_growth"][part].items()
                              if g["tree_pss_mib"] is not None))
    print(f"log: {logs['levels']}")
    for message, n in list(logs["warnings_and_errors"].items())[:12]:
        print(f"  {n} × {message}")


if __name__ == "__main__":
    main()
