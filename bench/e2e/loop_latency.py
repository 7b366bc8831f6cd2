#!/usr/bin/env python3
"""How long the shell's event loop stalls while it controls its back-end, measured from inside.

The end-to-end shell (marbeck-inventory-e2e) with INVENTORY_E2E_LOOP_PROBE asks its loop for a turn
every 5 ms and writes down how long each took to come; the longest gap between two turns inside a
phase is that phase's stall. Phases, each its own session under one Xvfb:
  start    launch -> the back-end's page requested (a back-end that binds at once)
  restart  the back-end killed (SIGKILL) -> its page requested again from the restarted one
  retry    no back-end at start, then placed, 重试 pressed -> the back-end's page requested
  close    close request -> the shell has exited, with a back-end that leaves a child and a
           setsid() grandchild behind (all ended by the close)
Prints, per phase, the median and the worst of the runs' longest gaps over --runs runs (default
5). Not a test: nothing is asserted beyond each run completing.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402
from startup_shutdown import default_programs  # noqa: E402  (the same programs of a build)

POLL = 0.01
PHASES = ("start", "restart", "retry", "close")


def now_ms():
    return time.time() * 1000


VERBOSE = False


def longest_gap(probe, name, since, until):
    """The longest wait for a turn that ended inside [since, until] (wall-clock ms)."""
    gaps = []
    for line in probe.read_text().splitlines():
        at, gap = line.split()
        if since <= float(at) <= until:
            gaps.append(float(gap))
            if VERBOSE and float(gap) > 50:
                print(f"    {name}: a turn {float(gap):.1f} ms late, {float(at) - since:.0f} ms into the phase")
    if not gaps:
        raise RuntimeError("the loop probe wrote nothing for the phase")
    return max(gaps)


def page_requests(stage):
    return len([e for e in stage.record.requests("/") if e.get("method") == "GET"])


def started_pids(shell):
    return [int(m.group(1)) for _, text in shell.lines(strict=False)
            for m in [re.match(r"✅ Sidecar 进程已创建 \(PID: (\d+)\)", text)] if m]


def press(display, window, *keys):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=env, check=True, timeout=30)
    subprocess.run(["xdotool", "key", "--delay", "100", *keys], env=env, check=True, timeout=30)


def session(display, x11, layout, mode, phases):
    """One shell; `phases` drives it and returns {phase: (since, until)} in wall-clock ms."""
    if harness.port_accepts():
        raise RuntimeError("something already listens on 127.0.0.1:8188")
    stage = harness.Stage(harness.program("INVENTORY_SHELL_E2E"), layout)
    probe = stage.root / "loop-probe.txt"
    shell = harness.Shell(stage, display, x11, mode, {"INVENTORY_E2E_LOOP_PROBE": str(probe)})
    try:
        spans = phases(shell, stage)
        return {name: longest_gap(probe, name, *span) for name, span in spans.items()}
    finally:
        shell.terminate_everything()
        stage.remove()


def start_restart_close(shell, stage):
    spans = {}
    since = now_ms()
    shell.start()
    harness.wait_until(lambda: page_requests(stage) >= 1, 30, POLL, what="the back-end's page")
    spans["start"] = (since, now_ms())
    shell.find_window()
    time.sleep(0.5)
    os.kill(started_pids(shell)[-1], 9)
    since = now_ms()
    harness.wait_until(lambda: page_requests(stage) >= 2, 30, POLL, what="the page from the restarted back-end")
    spans["restart"] = (since, now_ms())
    time.sleep(0.5)
    since = now_ms()
    shell.request_close()
    shell.wait_exit()
    spans["close"] = (since, now_ms())
    return spans


def retry(shell, stage):
    shell.start()
    shell.wait_for_line("应用将继续启动，但后端功能不可用")
    window = shell.find_window()
    shell.wait_viewable()
    time.sleep(1.0)  # the notice drawn
    stage.place_backend()
    since = now_ms()
    press(shell.env["DISPLAY"], window, "Return")
    harness.wait_until(lambda: page_requests(stage) >= 1, 30, POLL, what="the back-end's page after 重试")
    spans = {"retry": (since, now_ms())}
    shell.request_close()
    shell.wait_exit()
    return spans


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "linux")
    parser.add_argument("--verbose", action="store_true", help="every turn over 50 ms late, and when")
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    for variable, path in default_programs(args.build.resolve()).items():
        os.environ.setdefault(variable, str(path))

    worst = {phase: [] for phase in PHASES}
    xvfb = harness.Xvfb()
    try:
        x11 = harness.X11(xvfb.display)
        for run in range(1, args.runs + 1):
            gaps = session(xvfb.display, x11, "direct", "grandchild", start_restart_close)
            harness.wait_until(lambda: not harness.port_accepts(), 10, 0.05, what="port 8188 to be free")
            gaps.update(session(xvfb.display, x11, "none", None, retry))
            harness.wait_until(lambda: not harness.port_accepts(), 10, 0.05, what="port 8188 to be free")
            for phase in PHASES:
                worst[phase].append(gaps[phase])
            print(f"run {run:2}: " + ", ".join(f"{p} {gaps[p]:6.1f} ms" for p in PHASES), flush=True)
    finally:
        xvfb.stop()
    for phase in PHASES:
        values = worst[phase]
        print(f"longest loop gap, {phase:<8} median {statistics.median(values):7.1f} ms   "
              f"worst {max(values):7.1f} ms   (n={len(values)})")


if __name__ == "__main__":
    main()
