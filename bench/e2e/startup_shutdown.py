#!/usr/bin/env python3
"""Start-up and shutdown of the real program, measured end to end under one Xvfb.

Per run, with a demo back-end that is ready at once and leaves a child and a setsid() grandchild:
  launch -> navigated   from starting the shell's process until the back-end records the window's
                        request for its page (GET /)
  close -> all gone     from sending WM_DELETE_WINDOW until no process of the run's stage folder is
                        left: shell, job guard, back-end and both descendants
Prints min / median / max of each over --runs runs (default 10). Not a test: nothing is asserted
beyond each run completing.

Uses the end-to-end tests' harness (tests/e2e/harness.py). Programs are taken from the same
environment variables as the tests, or else from the build folder (--build, default build/linux).
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

# Tight polling: the figures are only as fine as this.
POLL = 0.002


def default_programs(build):
    return {
        "INVENTORY_SHELL": build / "src" / "app" / "marbeck-inventory",
        "INVENTORY_SHELL_E2E": build / "tests" / "e2e" / "marbeck-inventory-e2e",
        "INVENTORY_BACKEND": build / "demo" / "inventory-backend",
        "X11_WINDOW": build / "tests" / "e2e" / "x11_window",
    }


def one_run(display, x11):
    if harness.port_accepts():
        raise RuntimeError("something already listens on 127.0.0.1:8188")
    stage = harness.Stage(harness.program("INVENTORY_SHELL"), "direct")
    shell = harness.Shell(stage, display, x11, mode="grandchild")
    try:
        shell.start()
        navigated = harness.wait_until(lambda: stage.record.navigated() and time.monotonic(), 30, POLL,
                                       what="the window to load the back-end's page")
        launch = navigated - shell.started_at
        shell.wait_ready()
        shell.find_window()
        tree = stage.record.pids()
        if len(tree) != 3:
            raise RuntimeError(f"expected the back-end and two descendants, the record names {tree}")
        closed_at = shell.request_close()
        gone = harness.wait_until(lambda: shell.process.poll() is not None and not stage.leftovers()
                                  and time.monotonic(), 30, POLL, what="every process of the run to end")
        if shell.process.returncode != 0:
            raise RuntimeError(f"the shell exited with {shell.process.returncode}{shell.diagnostics()}")
        return launch, gone - closed_at
    finally:
        shell.terminate_everything()
        stage.remove()


def summary(name, values):
    ms = [v * 1000 for v in values]
    return (f"{name:<24} min {min(ms):8.1f} ms   median {statistics.median(ms):8.1f} ms   "
            f"max {max(ms):8.1f} ms   (n={len(ms)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "linux")
    args = parser.parse_args()
    for variable, path in default_programs(args.build.resolve()).items():
        os.environ.setdefault(variable, str(path))

    xvfb = harness.Xvfb()
    try:
        x11 = harness.X11(xvfb.display)
        launches, shutdowns = [], []
        for run in range(1, args.runs + 1):
            launch, shutdown = one_run(xvfb.display, x11)
            launches.append(launch)
            shutdowns.append(shutdown)
            print(f"run {run:2}: launch -> navigated {launch * 1000:7.1f} ms, "
                  f"close -> all gone {shutdown * 1000:7.1f} ms", flush=True)
            # Let the port's last connections settle before the next back-end binds it.
            harness.wait_until(lambda: not harness.port_accepts(), 10, 0.05, what="port 8188 to be free")
    finally:
        xvfb.stop()
    print(summary("launch -> navigated", launches))
    print(summary("close -> all gone", shutdowns))


if __name__ == "__main__":
    main()
