"""The window as a screen reader meets it, over AT-SPI on the display's own session bus: the
window and its view named after the title, the page's document, headings and tables reached
through the tree, and the focus inside the document once a page has loaded: at start, on a
notice, and when a restarted back-end's page has come back."""

import json
import os
import signal

from accessibility import accessible_tree, is_below
from harness import ShellTestCase, TITLE, wait_until

PAGE_TITLE = "进销存管理系统"


def focus_of(tree):
    """What a screen reader takes for the focus: the innermost object in the focused state (the
    objects around it that hold it, the view's scroll pane say, are focused too)."""
    focused = [e for e in tree if "focused" in e["states"]]
    return max(focused, key=lambda e: len(e["path"])) if focused else None


class AccessibilityTest(ShellTestCase):

    def focus_in_document(self, shell, title=None):
        """Waits until an object inside the document titled `title` (any document: None) has the
        focus; returns the tree, the document and the focus."""
        seen = {}

        def focused():
            tree = seen["tree"] = accessible_tree(self.xvfb.display, shell.pid) or []
            documents = [e for e in tree if e["role"] == "document web" and title in (None, e["name"])]
            if not documents:
                return None
            focus = focus_of(tree)
            inside = focus is not None and (focus is documents[0] or is_below(focus, documents[0]))
            return (tree, documents[0], focus) if inside else None

        try:
            return wait_until(focused, 30, interval=0.5, what=f"the focus inside the document {title!r}")
        except AssertionError:
            self.fail(f"no focus inside {title!r}; the tree: {json.dumps(seen.get('tree'), ensure_ascii=False)[:4000]}"
                      f"\n{shell.diagnostics()}")

    def test_the_window_is_named_its_page_is_reached_and_the_focus_is_in_the_page(self):
        with self.session() as shell:
            shell.wait_ready()
            tree, document, _ = self.focus_in_document(shell, PAGE_TITLE)
            frames = [e for e in tree if e["role"] == "frame"]
            self.assertEqual([f["name"] for f in frames], [TITLE])
            # The view that holds the page, which has the focus before the page does, is named
            # after the window: never an unnamed object.
            view = next(e for e in tree if len(e["path"]) == len(document["path"]) - 3
                        and is_below(document, e) and is_below(e, frames[0]))
            self.assertEqual(view["name"], TITLE, view)
            inside = [e for e in tree if is_below(e, document)]
            self.assertIn("商品库存", [e.get("text") for e in inside if e["role"] == "heading"])
            headers = [e["text"] for e in inside if e["role"] == "column header"]
            self.assertTrue({"编号", "名称", "库存金额", "时间", "经手人"} <= set(headers), headers)
            self.assertTrue(any(e["role"] == "table" for e in inside))
            self.assertTrue(any(e["role"] == "landmark" for e in inside))

    def test_a_notice_and_a_restarted_backends_page_have_the_focus(self):
        with self.subTest("notice"), self.session(layout="none") as shell:
            shell.wait_for_line("应用将继续启动，但后端功能不可用")
            _, _, focus = self.focus_in_document(shell)
            # The notice's first button, which Enter presses.
            self.assertEqual((focus["role"], focus["name"]), ("link", "重试"))
        with self.subTest("restart"), self.session(mode="load-beacon") as shell:
            shell.wait_ready()
            self.focus_in_document(shell, PAGE_TITLE)
            os.kill(shell.stage.record.of("start")[0]["pid"], signal.SIGKILL)
            wait_until(lambda: len(shell.stage.record.requests("/api/loaded")) == 2, 30,
                       what="the page from the restarted back-end")
            self.focus_in_document(shell, PAGE_TITLE)
