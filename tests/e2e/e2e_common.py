"""What every part of the end-to-end harness shares: the program's fixed texts and numbers, where
the programs under test are, and waiting with a deadline."""

import os
import select
import time
import unittest
from pathlib import Path

TITLE = "苒垣智能 · 进销存管理系统"
BANNER = "苒垣智能 · 进销存管理系统 v2.0.0 (DeskView) 初始化..."
PORT = 8188
IDENTIFIER = "com.marbeck.inventory"
BACKEND_NAME = "inventory-backend"
SCREEN = (1920, 1080)
NON_UTC_ZONE = "Asia/Shanghai"

# Deadlines: generous, they only show that something did not hang.
START_TIMEOUT = 20.0
EXIT_TIMEOUT = 15.0
GONE_TIMEOUT = 5.0


def program(variable):
    value = os.environ.get(variable)
    if not value:
        raise unittest.SkipTest(f"{variable} is not set (run the suite through ctest)")
    return Path(value)


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls `predicate` until it returns something truthy; returns that. AssertionError on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)


def read_text(path):
    """The file's text as UTF-8; empty while the file does not exist."""
    try:
        return Path(path).read_bytes().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


def read_report(read_end, what, ended=lambda: "", timeout=20):
    """The one line a program reports on the pipe `read_end` as it starts (Xvfb its display,
    dbus-daemon its address), without its newline. RuntimeError when it reports nothing in time,
    or ends first (`ended()` then says what it left behind)."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise RuntimeError(f"{what} reported nothing")
        chunk = os.read(read_end, 256)
        if not chunk:
            raise RuntimeError(f"{what} ended before it reported: {ended()}")
        line += chunk
    return line.decode().strip()
