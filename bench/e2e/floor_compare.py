#!/usr/bin/env python3
"""The shell side by side with a floor launcher on the same engine, under one Xvfb, alternately:
floor, product, floor, product, ... Two floors (--against):

  bare   bench/floor/floor_launcher.cpp: the engine's defaults, the shell's sequence, nothing else
  tuned  bench/floor/tuned_floor_launcher.cpp: the shell's engine settings, the back-end started
         before the toolkit, the health wait driven from the main loop

Every run gets a fresh staged copy of its program with the demo back-end beside it and fresh HOME
and XDG folders; the back-end runs with DEMO_BACKEND_MODE=bind-delay:<delay>,load-beacon, its record
showing when it listened, when the first health check reached it and when the page had loaded. Each
delay of --listen-delays (default: 0, a back-end that binds at once, and 0.4 s) is one kind of
back-end; the rounds interleave them too: floor and product with the first kind, then with the
next, and so on. Per run:

  launch -> listening  from starting the program's process until the back-end's record says that
                     it listens
  launch -> health   ... until the first GET /api/health in the back-end's record
  launch -> loaded   ... until the back-end's record holds the page's request for /api/loaded
                     (sent on the window's load event)
  health -> loaded   from the first GET /api/health in the back-end's record to that request: how
                     long the page took once the back-end was ready. The back-end records a request
                     before it answers, and it answers /api/health 200 from the moment it listens
                     (an attempt before that is refused and never recorded), so the first recorded
                     one is the first 200
  USS, PSS           --settle seconds after that: Private_Clean + Private_Dirty, and Pss, of
                     /proc/PID/smaps_rollup summed over the program's tree: the program, the
                     engine's helper processes, the shell's job guard; the back-end and its
                     descendants left out
  idle CPU           utime + stime of that tree over the next --idle seconds, in % of one core
  tree-unique        right after that window: the memory that only the tree's processes map, read
                     from their page tables and /proc/kpagecount (root only). Summed USS misses
                     every page that two of the tree's processes share, and the shell's guard is a
                     fork of the shell: the pages the two share count as nobody's unique memory
  close -> all gone  from sending WM_DELETE_WINDOW until the program, the engine's processes, the
                     guard, the back-end and its descendants have all ended (zombies count as ended)

Both times are when the polling here first saw the record's line, so they are as fine as POLL and
the machine allow. Prints each run's figures as they come, then the medians per program and the
ratio product/floor of each, with the targets for that floor. --verbose adds each run's processes
one by one, and at the end the median of each kind of process. Not a test: nothing is asserted
beyond each run completing.

A run's processes are those carrying its stage's marker in their environment (the engine's
helpers inherit it), plus whatever lies in its stage folder or the back-end recorded.

Uses the end-to-end tests' harness (tests/e2e). Programs are taken from the same environment
variables as the tests (FLOOR_LAUNCHER and TUNED_FLOOR_LAUNCHER for the floors), or else from the
build folder (--build, default build/linux). Port 8188 is shared: run it under
`flock /tmp/e2e.lock`.
"""

import argparse
import array
import json
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402
from processes import processes_marked  # noqa: E402

# Tight polling: the times are only as fine as this.
POLL = 0.002
TICKS = os.sysconf("SC_CLK_TCK")
PRODUCT_TITLE = harness.TITLE
HEALTH_PATH = "/api/health"
LOADED_PATH = "/api/loaded"


def default_programs(build):
    return {
        "INVENTORY_SHELL": build / "src" / "app" / "marbeck-inventory",
        "INVENTORY_BACKEND": build / "demo" / "inventory-backend",
        "X11_WINDOW": build / "tests" / "e2e" / "x11_window",
        "FLOOR_LAUNCHER": build / "bench" / "floor_launcher",
        "TUNED_FLOOR_LAUNCHER": build / "bench" / "tuned_floor_launcher",
    }


# -- /proc ----------------------------------------------------------------------------------------

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name: state first."""
    text = read(f"/proc/{pid}/stat")
    return text[text.rfind(")") + 2:].split() if text else None


def parent_of(pid):
    fields = stat_fields(pid)
    return int(fields[1]) if fields else None


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12]) if fields else None


def memory_kib(pid):
    """(USS, PSS) in KiB from smaps_rollup, or None when the process is gone."""
    text = read(f"/proc/{pid}/smaps_rollup")
    if text is None:
        return None
    values = {}
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        parts = rest.split()
        if len(parts) == 2 and parts[1] == "kB":
            values[name] = int(parts[0])
    return values.get("Private_Clean", 0) + values.get("Private_Dirty", 0), values.get("Pss", 0)


PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def resident_ranges(pid):
    """(start, end) of each mapping of the process that has resident pages, from /proc/PID/smaps."""
    text = read(f"/proc/{pid}/smaps") or ""
    ranges, current = [], None
    for line in text.splitlines():
        head = line.split(None, 1)[0]
        if not head.endswith(":"):
            start, _, end = head.partition("-")
            current = (int(start, 16), int(end, 16))
        elif head == "Rss:" and current and int(line.split()[1]) > 0:
            ranges.append(current)
    return ranges


def frames_of(pid):
    """The physical frame of every resident page the process maps (one entry per mapping of it);
    empty when the process is gone or the frames cannot be read."""
    frames = array.array("Q")
    try:
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return frames
    try:
        for start, end in resident_ranges(pid):
            entries = array.array("Q")
            entries.frombytes(os.pread(fd, (end - start) // PAGE * 8, start // PAGE * 8))
            frames.extend(e & PFN_MASK for e in entries if e & PRESENT and e & PFN_MASK)
    except OSError:
        pass
    finally:
        os.close(fd)
    return frames


def tree_unique_kib(pids):
    """Memory only the given processes map, whoever of them maps it, in KiB: every frame whose
    system-wide map count (/proc/kpagecount) equals its map count within the tree. Summed USS
    misses a page two of them share (the shell and its forked guard, the program and its engine
    helpers); this does not. Also each process's share of it (a page split evenly among the
    tree's mappings of it). None without access to the frames (root only)."""
    per_pid = {pid: frames_of(pid) for pid in pids}
    in_tree = {}
    for frames in per_pid.values():
        for frame in frames:
            in_tree[frame] = in_tree.get(frame, 0) + 1
    if not in_tree:
        return None
    try:
        counts = os.open("/proc/kpagecount", os.O_RDONLY)
    except OSError:
        return None
    try:
        unique = set()
        for frame, count in in_tree.items():
            raw = os.pread(counts, 8, frame * 8)
            if len(raw) == 8 and int.from_bytes(raw, sys.byteorder) == count:
                unique.add(frame)
    finally:
        os.close(counts)
    kib = PAGE // 1024
    shares = {pid: sum(kib / in_tree[f] for f in frames if f in unique) for pid, frames in per_pid.items()}
    return len(unique) * kib, shares


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


# -- one run --------------------------------------------------------------------------------------

@dataclass
class Program:
    name: str
    path: Path
    title: str
    floor: bool


@dataclass
class Run:
    listening: float = 0.0  # launch -> the back-end listens
    first_health: float = 0.0  # launch -> the first health request the back-end saw
    launch: float = 0.0
    health: float = 0.0   # first 200 of the health check -> page loaded
    uss: int = 0          # KiB
    pss: int = 0          # KiB
    unique: float = 0.0   # KiB only the tree maps (0 when the frames could not be read)
    cpu: float = 0.0      # % of one core
    close: float = 0.0
    # kind of process -> [USS KiB, PSS KiB, CPU %, count, share of the tree's unique KiB]
    kinds: dict = field(default_factory=dict)
    lines: list = field(default_factory=list)


class Launched(harness.Shell):
    """The harness's shell, started with arguments (the floor takes its back-end on its command line)."""

    def __init__(self, stage, display, x11, mode, args):
        super().__init__(stage, display, x11, mode)
        self.args = [str(a) for a in args]

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started_at = time.monotonic()
            self.process = subprocess.Popen([str(self.stage.executable), *self.args], cwd=self.stage.root,
                                            env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        return self


class RecordWatch:
    """The back-end's record as it grows, with the time each line was first seen (as fine as the
    polling): the start, the port bound, each request. Reads the file only when it grew."""

    def __init__(self, path, since):
        self.path = path
        self.since = since
        self.size = -1
        self.events = []  # (seconds since `since`, what)

    def poll(self):
        try:
            size = os.stat(self.path).st_size
        except FileNotFoundError:
            return
        if size == self.size:
            return
        self.size = size
        now = time.monotonic() - self.since
        lines = [line for line in harness.read_text(self.path).splitlines() if line.strip()]
        for line in lines[len(self.events):]:
            try:
                event = json.loads(line)
            except ValueError:
                break  # a line still being written: taken up once the file grows again
            what = event.get("event", "?")
            if what == "request":
                what = f"{event.get('method')} {event.get('path')}"
            self.events.append((now, what))

    def first(self, path):
        """Seconds from `since` to the first GET of `path`, or None."""
        return self.first_event(f"GET {path}")

    def first_event(self, what):
        return next((at for at, seen in self.events if seen == what), None)

    def loaded(self):
        return self.first(LOADED_PATH) is not None

    def timeline(self):
        return ", ".join(f"{what} {at * 1000:.0f}" for at, what in self.events)


def backend_side(stage, marked):
    """The back-end and its descendants among `marked`: what the back-end recorded, what runs its
    executable, and everything whose ancestry passes through the back-end."""
    backend_exes = {str(stage.direct_backend.resolve()), str(stage.dist_backend.resolve())}
    side = {pid for pid in stage.record.pids()}
    side |= {pid for pid in marked if exe_of(pid) in backend_exes}
    for pid in marked:
        at, hops = pid, 0
        while at and at > 1 and hops < 64:
            if at in side:
                side.add(pid)
                break
            at, hops = parent_of(at), hops + 1
    return side


def kind_of(pid, program_pid, program_exe):
    if pid == program_pid:
        return "program"
    exe = exe_of(pid)
    if exe == program_exe:
        return "guard (fork of program)"
    return Path(exe).name or f"pid {pid}"


def tree_of(stage, program_pid):
    """The program's side of the run by pid, with the kind of each: everything marked with the
    run's marker but the back-end and its descendants."""
    marked = processes_marked(stage.marker)
    program_exe = exe_of(program_pid)
    return {pid: kind_of(pid, program_pid, program_exe) for pid in marked - backend_side(stage, marked)}


def measure_tree(run, stage, program_pid, args):
    """Memory at once, then CPU over the quiet window, then the memory only the tree maps."""
    kinds = tree_of(stage, program_pid)
    memory = {pid: memory_kib(pid) for pid in kinds}
    before = {pid: cpu_ticks(pid) for pid in kinds}
    began = time.monotonic()
    time.sleep(args.idle)
    # A helper started during the quiet window counts from nothing; one that ended in it took its
    # last ticks along (it counts with nothing).
    later = tree_of(stage, program_pid)
    window = time.monotonic() - began
    after = {pid: cpu_ticks(pid) for pid in kinds.keys() | later.keys()}
    kinds = {**later, **kinds}
    # Only now: walking the page tables takes a second or two of CPU, which must fall neither
    # between the load and the memory sample nor into the quiet window.
    unique = tree_unique_kib(list(later))
    run.unique, shares = unique if unique else (0.0, {})
    for pid, kind in sorted(kinds.items()):
        uss, pss = memory.get(pid) or (0, 0)
        end = after.get(pid)
        cpu = 0.0 if end is None else max(end - (before.get(pid) or 0), 0) / TICKS / window * 100
        share = shares.get(pid, 0.0)
        run.uss += uss
        run.pss += pss
        run.cpu += cpu
        totals = run.kinds.setdefault(kind, [0, 0, 0.0, 0, 0.0])
        for at, value in enumerate((uss, pss, cpu, 1, share)):
            totals[at] += value
        run.lines.append(f"    {pid:>7}  {kind:<26} USS {uss / 1024:7.1f} MiB  PSS {pss / 1024:7.1f} MiB  "
                         f"tree-unique share {share / 1024:7.1f} MiB  CPU {cpu:5.2f} %")
    return kinds


def close_and_wait(shell, stage, kinds):
    """Sends the close request; the seconds until every process of the run had ended."""
    # Everything of the run, the back-end's side included, as it stands before the close.
    everything = processes_marked(stage.marker) | stage.leftovers()
    ended = {}
    closed_at = shell.request_close()

    def all_ended():
        for pid in everything - ended.keys():
            if not harness.alive(pid):
                ended[pid] = time.monotonic() - closed_at
        return len(ended) == len(everything)
    harness.wait_until(all_ended, 30, POLL, what="every process of the run to end")
    gone_at = time.monotonic()
    # Anything that came up after the list was taken is waited for as well.
    if processes_marked(stage.marker) | stage.leftovers():
        harness.wait_until(lambda: not (processes_marked(stage.marker) | stage.leftovers()), 30, POLL,
                           what="every process of the run to end")
        gone_at = time.monotonic()
    order = sorted(ended.items(), key=lambda item: item[1])
    return gone_at - closed_at, ", ".join(f"{kinds.get(pid, 'back-end side')} {at * 1000:.0f}" for pid, at in order)


def one_run(program, display, x11, args, delay):
    if harness.port_accepts():
        raise RuntimeError("something already listens on 127.0.0.1:8188")
    stage = harness.Stage(program.path, "direct")
    mode = f"bind-delay:{delay:g},load-beacon"
    extra = []
    if program.floor:
        # Where the shell would put them: its data folder, and the back-end's output beside its log.
        stage.log_dir.mkdir(parents=True, exist_ok=True)
        extra = [stage.direct_backend, stage.data_dir, stage.backend_log]
    shell = Launched(stage, display, x11, mode, extra)
    run = Run()
    try:
        shell.start()
        record = RecordWatch(stage.record.path, shell.started_at)

        def page_loaded():
            record.poll()
            if record.loaded():
                return time.monotonic()
            if shell.process.poll() is not None:
                raise RuntimeError(f"{program.name} exited with {shell.process.returncode}{shell.diagnostics()}")
            return None
        run.launch = harness.wait_until(page_loaded, 30, POLL, what="the page to load") - shell.started_at
        healthy = record.first(HEALTH_PATH)
        if healthy is None:
            raise RuntimeError(f"{program.name} loaded the page without a health check in the back-end's record"
                               f"{shell.diagnostics()}")
        run.health = record.first(LOADED_PATH) - healthy
        run.first_health = healthy
        run.listening = record.first_event("listening") or 0.0
        run.lines.append(f"    launch, ms from the start until the back-end recorded it: {record.timeline()}")
        # Found now, so that the tool does not run in the quiet window.
        shell.window = x11.find(program.title, 10, pid=shell.pid)
        if shell.window is None:
            raise RuntimeError(f"no window titled {program.title!r} of {program.name}{shell.diagnostics()}")

        time.sleep(args.settle)
        kinds = measure_tree(run, stage, shell.pid, args)
        run.close, order = close_and_wait(shell, stage, kinds)
        run.lines.append(f"    close, ms until each had ended: {order}")
        code = shell.process.wait(10)
        if code != 0:
            raise RuntimeError(f"{program.name} exited with {code}{shell.diagnostics()}")
        return run
    finally:
        shell.terminate_everything()
        stage.remove()


# -- report ---------------------------------------------------------------------------------------

FIGURES = [
    # attribute, label, unit scale, format
    ("listening", "launch -> back-end listens", 1000, "{:9.1f} ms"),
    ("first_health", "launch -> first health 200", 1000, "{:9.1f} ms"),
    ("launch", "launch -> page loaded", 1000, "{:9.1f} ms"),
    ("health", "health 200 -> page loaded", 1000, "{:9.1f} ms"),
    ("uss", "USS summed", 1 / 1024, "{:9.1f} MiB"),
    ("unique", "memory only the tree maps", 1 / 1024, "{:9.1f} MiB"),
    ("pss", "proportional memory (PSS)", 1 / 1024, "{:9.1f} MiB"),
    ("cpu", "idle CPU", 1, "{:9.2f} %"),
    ("close", "close -> all gone", 1000, "{:9.1f} ms"),
]


@dataclass
class Floor:
    """A yardstick the product is measured against, and what the product should reach beside it
    (product/floor unless a target says otherwise)."""
    variable: str
    title: str
    targets: dict


FLOORS = {
    "bare": Floor("FLOOR_LAUNCHER", "floor", {
        "launch": "<= 0.80", "uss": "<= 0.85", "unique": "<= 0.85", "cpu": "<= 1.00", "close": "<= 0.80"}),
    "tuned": Floor("TUNED_FLOOR_LAUNCHER", "tuned floor", {
        "launch": "<= 0.90 binding at once, <= 0.95 after 0.4 s", "health": "product <= 150 ms",
        "unique": "<= 1.00", "cpu": "no worse than before", "close": "product no slower than before"}),
}


def run_line(label, program, run):
    return (f"{label} {program.name:<7} listening {run.listening * 1000:6.1f} ms   "
            f"first 200 {run.first_health * 1000:6.1f} ms   launch -> loaded {run.launch * 1000:7.1f} ms   "
            f"health -> loaded {run.health * 1000:6.1f} ms   "
            f"USS {run.uss / 1024:6.1f} MiB   tree-unique {run.unique / 1024:6.1f} MiB   PSS {run.pss / 1024:6.1f} MiB   "
            f"idle CPU {run.cpu:5.2f} %   "
            f"close -> gone {run.close * 1000:6.1f} ms")


def median_of(runs, attribute):
    return statistics.median(getattr(r, attribute) for r in runs)


def report(programs, results, targets, verbose, delay):
    floor, product = programs
    print()
    print(f"back-end binding after {delay:g} s: medians over {len(results[floor.name])} runs each")
    print(f"{'':<28}{floor.name:>14}{'product':>14}{'product/' + floor.name:>15}   target")
    for attribute, label, scale, fmt in FIGURES:
        f = median_of(results[floor.name], attribute)
        p = median_of(results[product.name], attribute)
        ratio = f"{p / f:15.2f}" if f > 0 else f"{'n/a (floor 0)':>15}"
        print(f"{label:<28}{fmt.format(f * scale):>14}{fmt.format(p * scale):>14}{ratio}   "
              f"{targets.get(attribute, '')}")
    if verbose:
        print()
        print("per kind of process, medians (a kind missing from a run counts as 0 there)")
        for program in programs:
            runs = results[program.name]
            kinds = sorted({k for r in runs for k in r.kinds})
            for kind in kinds:
                values = [r.kinds.get(kind, [0, 0, 0.0, 0, 0.0]) for r in runs]
                uss = statistics.median(v[0] for v in values) / 1024
                pss = statistics.median(v[1] for v in values) / 1024
                cpu = statistics.median(v[2] for v in values)
                count = statistics.median(v[3] for v in values)
                share = statistics.median(v[4] for v in values) / 1024
                print(f"  {program.name:<7} {kind:<26} x{count:<3g} USS {uss:7.1f} MiB  PSS {pss:7.1f} MiB  "
                      f"tree-unique share {share:7.1f} MiB  CPU {cpu:5.2f} %")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7,
                        help="measured runs of each program with each kind of back-end (default 7)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unmeasured runs of each program first, so that neither pays for a cold disk cache "
                             "alone (default 1)")
    parser.add_argument("--listen-delays", type=lambda text: [float(x) for x in text.split(",")], default=[0.0, 0.4],
                        help="the kinds of back-end: seconds each waits before it binds the port, comma-separated "
                             "(default 0,0.4)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds from the page's load to the memory sample (default 3)")
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of the idle CPU window (default 5)")
    parser.add_argument("--against", choices=sorted(FLOORS), default="bare",
                        help="the floor to measure the product against (default bare)")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "linux")
    parser.add_argument("--verbose", action="store_true", help="each run's processes, and medians per kind")
    args = parser.parse_args()
    for variable, path in default_programs(args.build.resolve()).items():
        os.environ.setdefault(variable, str(path))
    floor = FLOORS[args.against]
    programs = (Program("floor" if args.against == "bare" else args.against, harness.program(floor.variable),
                        floor.title, True),
                Program("product", harness.program("INVENTORY_SHELL"), PRODUCT_TITLE, False))

    xvfb = harness.Xvfb()
    results = {delay: {p.name: [] for p in programs} for delay in args.listen_delays}
    try:
        x11 = harness.X11(xvfb.display)
        for number in range(-args.warmup + 1, args.runs + 1):
            for delay in args.listen_delays:
                for program in programs:
                    run = one_run(program, xvfb.display, x11, args, delay)
                    label = f"run {number:2}, bind {delay:g} s:" if number > 0 else f"warm-up, bind {delay:g} s:"
                    print(run_line(label, program, run), flush=True)
                    if args.verbose:
                        print("\n".join(run.lines), flush=True)
                    if number > 0:
                        results[delay][program.name].append(run)
                    # The next back-end binds 8188: let this run's last connections go first.
                    harness.wait_until(lambda: not harness.port_accepts(), 10, 0.05, what="port 8188 to be free")
    finally:
        xvfb.stop()
    for delay in args.listen_delays:
        report(programs, results[delay], floor.targets, args.verbose, delay)


if __name__ == "__main__":
    main()
