"""The window stays the app's: a page of the back-end cannot take it to another site, a mail
address or another local server; each refused address is logged once. And a back-end page
is loaded again only while what serves it is ours: a reload after another program took [::1]:8188
is refused, the window explains it, and the other program's page is never shown."""

import json
import os
import time
import unittest

from harness import CLOSE_LINE, JOB_CLOSED_LINE, PORT, READY_LINES, Server, ShellTestCase, alive, killed_line, wait_until
from scripted_backend import ScriptedBackend, scripted_page

REFUSED_LINE = "窗口不会离开应用，已阻止打开: "
TAKEN_LINE = "❌ 端口 8188 被其他程序占用 ("

# Addresses a page tries to leave for, each in a way pages do it; the same address twice.
ELSEWHERE = [
    ("location", "https://example.invalid/report?id=1"),
    ("location", "mailto:sales@example.invalid"),
    ("link", "http://127.0.0.2:8188/"),
    ("form", "https://example.invalid/submit"),
    ("location", "https://example.invalid/report?id=1"),
]
# Allowed by the shell, refused by the engine itself in the main frame: the page stays too.
ENGINE_REFUSED = [("location", "data:text/html,<p>elsewhere</p>")]

LEAVING_SCRIPT = """
  report({loaded: location.href});
  const tries = %s;
  for (const [how, url] of tries) {
    if (how === 'location') location.href = url;
    if (how === 'link') { const a = document.createElement('a'); a.href = url; document.body.append(a); a.click(); }
    if (how === 'form') { const f = document.createElement('form'); f.method = 'post'; f.action = url; document.body.append(f); f.submit(); }
    await new Promise(function (done) { setTimeout(done, 400); });
  }
  report({stayed: location.href});
"""

RELOADING_SCRIPT = """
  report({loaded: Date.now()});
  setTimeout(function () { location.reload(); }, 700);
"""


class NavigationTest(ShellTestCase):

    def test_a_page_cannot_take_the_window_out_of_the_app(self):
        page = scripted_page(LEAVING_SCRIPT % json.dumps(ELSEWHERE + ENGINE_REFUSED))
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, page)
            shell.start()
            shell.wait_ready()
            reports = wait_until(lambda: len(backend.reports()) >= 2 and backend.reports(), 30,
                                 what="the page's report that it stayed")
            home = f"http://localhost:{PORT}/"
            self.assertEqual(reports, [{"loaded": home}, {"stayed": home}], "the window left the page")
            refused = [text for _, text in shell.lines() if text.startswith(REFUSED_LINE)]
            expected = [REFUSED_LINE + url for url in dict.fromkeys(url for _, url in ELSEWHERE)]
            self.assertEqual(sorted(refused), sorted(expected), "each refused address, once\n" + shell.diagnostics())
            pid = shell.stage.record.pid()
            self.close_expecting(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE])

    def test_a_reload_after_another_program_took_the_port_is_refused(self):
        page = b"<!DOCTYPE html><html><body>not ours</body></html>"
        routes = {"/": lambda handler, parsed: (200, "text/html; charset=utf-8", page, {})}
        with self.session(start=False) as shell:
            backend = ScriptedBackend(shell, scripted_page(RELOADING_SCRIPT))
            shell.start()
            shell.wait_ready()
            pid = wait_until(shell.stage.record.pid, 10, what="the back-end's start")
            wait_until(lambda: len(backend.reports()) >= 2, 30, what="the page's reloads")
            foreign = Server(PORT, routes, host="::1")
            try:
                line = wait_until(lambda: next((text for _, text in shell.lines(strict=False)
                                                if text.startswith(TAKEN_LINE)), None), 20, what="the refusal")
                loads = len(backend.reports())
                time.sleep(2.0)
                self.assertEqual(len(backend.reports()), loads, "the page was loaded again after the refusal")
                self.assertEqual(foreign.requests_to("/", "GET"), [], "the window loaded the other program's page")
                self.assertIn(f"PID {os.getpid()})", line, "the holder is named")
                self.assertTrue(alive(pid), "our own back-end is not killed for it")
            finally:
                foreign.stop()
            self.close_expecting(shell, [CLOSE_LINE, killed_line(pid), JOB_CLOSED_LINE])


if __name__ == "__main__":
    unittest.main()
