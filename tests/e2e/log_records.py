"""The shell's log records, and the records the tests expect of it."""

import re

from e2e_common import PORT

# [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
RECORD_RE = re.compile(r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[([A-Z]+)\]\[([^\]]*)\] (.*)$")


class Record:
    __slots__ = ("date", "time", "level", "target", "message", "line")

    def __init__(self, match, line):
        self.date, self.time, self.level, self.target, self.message = match.groups()
        self.line = line

    @property
    def entry(self):
        return (self.level, self.message)

    def __repr__(self):
        return self.line


def parse_log(text, strict=True):
    """Every complete line of `text` as a Record. A line that is not a record is an AssertionError,
    or skipped when not `strict` (while a case is still waiting for lines: the web engine's helper
    processes share the shell's standard output). A last line without its line feed is still being
    written and is left out."""
    records = []
    for line in text.split("\n")[:-1]:
        match = RECORD_RE.match(line)
        if match is not None:
            records.append(Record(match, line))
        elif strict:
            raise AssertionError(f"not a log record: {line!r}")
    return records


READY_LINES = [
    ("INFO", f"✅ Sidecar 已就绪 (端口 {PORT})"),
    ("INFO", "✅ Sidecar 已就绪，应用完全可用"),
    ("INFO", f"✅ 窗口已导航到 http://localhost:{PORT} 并显示"),
    ("INFO", "✅ 窗口创建完成"),
]
TIMEOUT_LINES = [
    ("ERROR", "❌ Sidecar 启动超时 (15s)"),
    ("ERROR", "❌ Sidecar 健康检查超时！"),
    ("INFO", "✅ 窗口创建完成"),
]
CLOSE_LINE = ("INFO", "窗口关闭，清理 Sidecar 进程...")
JOB_CLOSED_LINE = ("INFO", "JobObject 已关闭")


def killed_line(pid):
    return ("INFO", f"Sidecar 进程已终止 (PID: {pid})")
