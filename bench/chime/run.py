#!/usr/bin/python3
"""Runs the chime player variants (see CMakeLists.txt) and prints medians as a table.

Conditions: no sound server at all, then a private PulseAudio server whose only sink is
a null sink. Under the server, one extra run per variant records the sink's monitor to
show the chime was really played (peak of the recording).

Run: /usr/bin/python3 bench/chime/run.py [--runs 10] [--build build-bench-chime]
Needs pulseaudio and pulseaudio-utils (parec) for the second condition.
"""
import argparse
import array
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

VARIANTS = ["none", "qt-linked", "qt-module", "canberra-linked", "canberra-dlopen", "shell"]
FIELDS = ["exec_to_main_ms", "idle_libs", "idle_uss_kib", "first_play_ms", "ui_gap_ms",
          "second_play_ms", "uss_growth_kib", "pss_growth_kib", "rss_growth_kib", "after_threads",
          "after_libs"]


def child_env(runtime, home):
    client = Path(home) / "client.conf"
    client.write_text("autospawn = no\n")  # "no server" must stay that way
    return {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "offscreen", "PULSE_CLIENTCONFIG": str(client)}


def run_once(binary, env):
    env = dict(env, BENCH_T0=str(time.monotonic_ns()))
    out = subprocess.run([str(binary)], env=env, capture_output=True, text=True, timeout=30)
    lines = out.stdout.strip().splitlines()
    if out.returncode != 0 or not lines:
        last = (out.stderr.strip().splitlines() or [""])[-1]
        return {"result": f"exit {out.returncode}: {last}"}
    row = json.loads(lines[-1])
    row["pss_growth_kib"] = row["after_pss_kib"] - row["idle_pss_kib"]
    row["rss_growth_kib"] = row["after_rss_kib"] - row["idle_rss_kib"]
    row["uss_growth_kib"] = row["after_uss_kib"] - row["idle_uss_kib"]
    return row


def start_relocations(binary, env):
    """Relocations the dynamic loader did before main: what linking a library costs every start."""
    out = subprocess.run([str(binary)], env=dict(env, LD_DEBUG="statistics"), capture_output=True,
                         text=True, timeout=30)
    for line in out.stderr.splitlines():
        if "number of relocations:" in line and "final" not in line:
            return int(line.split(":")[-1])
    return -1


def start_pulse(runtime, home):
    env = dict(child_env(runtime, home))
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--disallow-module-loading", "--log-target=stderr", "--log-level=error",
         "-L", "module-null-sink sink_name=null rate=44100 channels=1",
         "-L", "module-native-protocol-unix auth-anonymous=1"],
        env=env, stderr=subprocess.DEVNULL)
    socket = Path(runtime) / "pulse" / "native"
    for _ in range(100):
        if socket.exists():
            return server
        time.sleep(0.05)
    server.kill()
    raise SystemExit("pulseaudio did not start")


def recorded_peak(binary, env):
    rec = subprocess.Popen(["parec", "--device=null.monitor", "--raw", "--format=s16le",
                            "--channels=1", "--rate=44100", "--latency-msec=20"],
                           env=env, stdout=subprocess.PIPE)
    time.sleep(0.3)
    result = run_once(binary, env)["result"]
    time.sleep(0.3)
    rec.terminate()
    data = rec.stdout.read()
    samples = array.array("h", data[: len(data) // 2 * 2])
    rec.wait()
    return f"{max((abs(s) for s in samples), default=0)} ({result})"


def measure(build, runs, env, condition, verify):
    rows = {v: [] for v in VARIANTS}
    for _ in range(runs):  # interleaved, so drift in the machine's load hits every variant alike
        for v in VARIANTS:
            rows[v].append(run_once(build / f"chime-{v}", env))
    print(f"\n{condition} ({runs} runs, medians; load average {os.getloadavg()[0]:.1f})")
    failed = [(v, r["result"]) for v in VARIANTS for r in rows[v] if "first_play_ms" not in r]
    for v, result in failed:
        print(f"failed run of {v}: {result}")
    rows = {v: [r for r in rows[v] if "first_play_ms" in r] for v in VARIANTS}
    header = (["variant", "exec_to_main_min_ms", "start_relocations"] + FIELDS + ["result"]
              + (["recorded peak"] if verify else []))
    print(" | ".join(header))
    for v in VARIANTS:
        cells = [v, f"{min(r['exec_to_main_ms'] for r in rows[v]):.2f}",
                 str(start_relocations(build / f"chime-{v}", env))] + [f"{statistics.median(r[f] for r in rows[v]):.2f}" if f.endswith("ms")
                       else str(int(statistics.median(r[f] for r in rows[v]))) for f in FIELDS]
        cells.append(rows[v][-1]["result"])
        if verify:
            cells.append(recorded_peak(build / f"chime-{v}", env))
        print(" | ".join(cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--build", default="build-bench-chime")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("run-none", "run-pulse", "home"):
            os.mkdir(Path(tmp) / name, 0o700)
        home = str(Path(tmp) / "home")
        measure(build, args.runs, child_env(str(Path(tmp) / "run-none"), home), "no sound server", False)
        if shutil.which("pulseaudio"):
            env = child_env(str(Path(tmp) / "run-pulse"), home)
            server = start_pulse(env["XDG_RUNTIME_DIR"], home)
            try:
                measure(build, args.runs, env, "PulseAudio, null sink", bool(shutil.which("parec")))
            finally:
                server.terminate()
                server.wait()


if __name__ == "__main__":
    main()
