"""Storms and crashes: many launches at once, kills in the middle of writes, races after a crash."""
import json
import os
import random
import subprocess
import time

from harness_desktop import wait_until

IDENT = "com.orvane.quillmere.desktop"


def launch(env, binary, name, *args):
    log = open(env.root / f"{name}.log", "wb")
    return subprocess.Popen([str(binary), *args], env=env.env, cwd=env.home, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def reap(procs):
    for p in procs:
        if p.poll() is None:
            os.killpg(p.pid, 9)
            p.wait()


def test_settings_always_parse_when_killed_during_a_zoom_storm(shell, dashboard):
    """About 1,000 zoom steps from the keyboard, the shell killed at a random moment of every burst."""
    path = shell.env.data_home / IDENT / "settings.json"
    rng = random.Random()
    seed = rng.randrange(1 << 30)
    rng.seed(seed)
    bursts, steps = 10, 100
    written = 0
    for burst in range(bursts):
        mark = dashboard.mark()
        shell.start()
        dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
        w = shell.wait_window()
        shell.xdotool("windowactivate", "--sync", str(w.id))
        before = path.stat().st_mtime_ns if path.exists() else None
        keys = subprocess.Popen(["xdotool", "key", "--delay", "4", "--repeat", str(steps // 2),
                                 "ctrl+equal", "ctrl+minus"], env=shell.env.env)
        time.sleep(rng.uniform(0.05, steps * 0.006))
        shell.kill()
        keys.kill()
        keys.wait()
        shell.release_keys()  # the kill may have come between a press and its release
        if path.exists():
            written += before != path.stat().st_mtime_ns
            stored = json.loads(path.read_text())  # never a half-written file
            assert isinstance(stored, dict), (seed, burst, stored)
            assert 0.5 <= stored.get("zoom", 1.0) <= 3.0, (seed, burst, stored)
    assert written >= bursts // 2, f"the storm reached the settings file in only {written} bursts (seed {seed})"
    # The next start reads what the last kill left, and no write left anything else behind.
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    assert "settings" not in "".join(l for l in shell.log_text("stderr").splitlines() if " WARN " in l)
    leftovers = [p.name for p in path.parent.iterdir() if p.name.startswith("settings.json") and p != path]
    assert leftovers == [], leftovers


def test_two_launches_racing_after_the_primary_was_killed_leave_one_instance(shell, dashboard):
    mark = dashboard.mark()
    shell.start()
    dashboard.wait_for(kind="load", frame="top", after=mark, timeout=25)
    shell.kill()  # its lock and socket stay behind
    env, binary = shell.env, shell.command[0]
    for round_ in range(3):
        mark = dashboard.mark()
        procs = [launch(env, binary, f"race-{round_}-{i}", f"quillmere://inbox/{round_}{i}") for i in range(2)]
        try:
            wait_until(lambda: sum(p.poll() is None for p in procs) == 1, 25, message="one instance left")
            loser = next(p for p in procs if p.poll() is not None)
            winner = next(p for p in procs if p.poll() is None)
            assert loser.returncode == 0
            log = env.root / f"race-{round_}-{procs.index(winner)}.log"
            # Both links reach the one instance, each once; the page shows the last one.
            wanted = [f"deep link quillmere://inbox/{round_}{i} → /inbox/{round_}{i}" for i in range(2)]
            wait_until(lambda: all(log.read_text().count(line) == 1 for line in wanted), 20, message="both links")
            text = log.read_text()
            last = max(range(2), key=lambda i: text.index(wanted[i]))
            dashboard.wait_for(kind="route", path=f"/inbox/{round_}{last}", after=mark, timeout=20)
            time.sleep(1)
            assert sum(p.poll() is None for p in procs) == 1
        finally:
            # Killed again, for the next round to race over what this one left.
            reap(procs)
