#!/usr/bin/python3
"""Start-up and memory of the real shell, as a user starts it.

Measures, over several runs (medians printed as JSON):
- start → page requested: from exec to the start page's first request to the dashboard;
- start → dashboard loaded: until the dashboard page has loaded in the window;
- second launch: how long a second process takes to hand over its arguments and end;
- PSS of the process tree (shell and its web engine processes) after load + 5 s.

Run: /usr/bin/python3 bench/startup.py [--runs 4] [--binary build/quillmere-desktop]
(the binary must be built with config/quillmere.demo.conf.json).
"""
import argparse
import http.server
import json
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from quillmere_harness import Desktop, ShellEnv, kill_tree, wait_until  # noqa: E402

PAGE = b"<!doctype html><title>Dashboard</title><script>fetch('/loaded')</script><p>ready</p>"


class Recorder(http.server.BaseHTTPRequestHandler):
    events = {}

    def do_GET(self):
        key = "loaded" if self.path.startswith("/loaded") else (
            "checked" if "desktop-check" in self.path else "page")
        Recorder.events.setdefault(key, time.monotonic())
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.split()
    pairs = list(zip(map(int, out[0::2]), map(int, out[1::2])))
    tree, todo = [pid], [pid]
    while todo:
        parent = todo.pop()
        for child, ppid in pairs:
            if ppid == parent:
                tree.append(child)
                todo.append(child)
    return tree


def pss_mib(pid):
    total = 0
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def one_run(desktop, binary):
    Recorder.events = {}
    env = ShellEnv(desktop)
    env.env["QUILLMERE_LOG"] = "warn"
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        wait_until(lambda: "loaded" in Recorder.events, 30, message="dashboard loaded")
        result = {"page_requested_s": Recorder.events["checked"] - started,
                  "dashboard_loaded_s": Recorder.events["loaded"] - started}
        time.sleep(5)
        result["pss_mib"] = pss_mib(proc.pid)
        t = time.monotonic()
        subprocess.run([binary, "quillmere://inbox/1"], env=env.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        result["second_launch_s"] = time.monotonic() - t
        return result
    finally:
        kill_tree(proc.pid, proc, grace=2)
        env.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--binary", default=str(Path(__file__).resolve().parent.parent / "build" / "quillmere-desktop"))
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 8765), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    desktop = Desktop().start()
    try:
        runs = [one_run(desktop, args.binary) for _ in range(args.runs)]
    finally:
        desktop.stop()
        server.shutdown()
    medians = {key: round(statistics.median(r[key] for r in runs), 3) for key in runs[0]}
    print(json.dumps({"runs": len(runs), "median": medians, "all": runs}, indent=1))


if __name__ == "__main__":
    main()
