"""Which processes are alive, which belong to a case, and whether anything answers on the port."""

import os
import socket
from pathlib import Path

from e2e_common import PORT


def _proc_state(pid):
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rfind(")") + 2:].split(" ", 1)[0]


def alive(pid):
    """Running, or at least not yet dead: a zombie counts as gone (this machine's pid 1 may never
    reap the orphans it inherits)."""
    state = _proc_state(pid)
    return state is not None and state != "Z"


def _readlink(path):
    try:
        return os.readlink(path)
    except OSError:
        return ""


def _cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _own_pid(pid):
    """The last number of /proc/<pid>/status's NSpid: the pid as the process sees itself."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("NSpid:"):
                return int(line.split()[-1])
    except (OSError, ValueError):
        pass
    return None


def outside_pid(inside, pid_namespace):
    """Our number for the live process that calls itself `inside` in `pid_namespace` (as
    /proc/<pid>/ns/pid reads: under the job's guard the back-end has a PID namespace and /proc of
    its own); None when it runs no more. Never `inside` taken as ours unless the namespaces agree:
    pid 2 out here is the kernel's."""
    if not pid_namespace or pid_namespace == _readlink("/proc/self/ns/pid"):
        return inside
    for pid in _all_pids():
        if _readlink(f"/proc/{pid}/ns/pid") == pid_namespace and _own_pid(pid) == inside:
            return pid
    return None


def describe(pid):
    return f"{pid} ({_readlink(f'/proc/{pid}/exe') or '?'}: {_cmdline(pid).strip()})"


def processes_in(folder):
    """Live processes whose executable or command line lies in `folder`."""
    folder = str(folder)
    found = set()
    for pid in _all_pids():
        if pid == os.getpid() or not alive(pid):
            continue
        if folder in _readlink(f"/proc/{pid}/exe") or folder in _cmdline(pid):
            found.add(pid)
    return found


def processes_marked(marker):
    """Live processes that carry `marker` in their environment."""
    needle = f"INVENTORY_E2E_CASE={marker}".encode()
    found = set()
    for pid in _all_pids():
        try:
            environ = Path(f"/proc/{pid}/environ").read_bytes()
        except OSError:
            continue
        if needle in environ.split(b"\0") and alive(pid):
            found.add(pid)
    return found


def port_accepts(port=PORT):
    with socket.socket() as probe:
        probe.settimeout(1.0)
        try:
            probe.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False
