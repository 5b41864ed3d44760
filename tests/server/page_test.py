"""The page of kpkprobe --serve in a real browser: headless Chromium loads it
from the running server, a FEN is typed in, a move and squares are clicked,
and the rendered page is read for the verdict, the moves and the map, each
compared with kpkprobe's own answer.

    python3 page_test.py PATH_TO_KPKPROBE

Chromium is found as $KPK_CHROMIUM or on the PATH (chromium,
chromium-browser); without one the test is skipped (exit status 77).
"""

import json
import os
import select
import shutil
import tempfile
import time
import urllib.parse

from serving import MAP_WORDS, Server, checking, fail, probe_lines, probe_map, probe_verdict

KPKPROBE = os.sys.argv[1]
SKIPPED = 77


class Browser:
    """Headless Chromium driven over the DevTools protocol on a pipe: JSON
    messages ending in a NUL byte, commands on its descriptor 3, answers
    and events on 4."""

    def __init__(self, chromium, url):
        self.profile = tempfile.mkdtemp(prefix="kpk-chromium-")
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--remote-debugging-pipe", "--user-data-dir=" + self.profile, "--window-size=1200,1000", url]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.pid = os.posix_spawn(chromium, args, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, commands_read, 3), (os.POSIX_SPAWN_DUP2, answers_write, 4),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0), (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        os.close(commands_read)
        os.close(answers_write)
        self.buffer = b""
        self.next_id = 0
        self.session = None
        page = next(t for t in self.send("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]

    def send(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 60
        while True:
            while b"\0" not in self.buffer:
                if not select.select([self.answers], [], [], max(0, deadline - time.monotonic()))[0]:
                    raise RuntimeError("Chromium did not answer " + method)
                chunk = os.read(self.answers, 1 << 20)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                self.buffer += chunk
            text, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, what):
        """Waits until expression is true in the page; the page asks the
        server and redraws on its own time."""
        deadline = time.monotonic() + 30
        # The page may still be loading: a missing element counts as not yet.
        guarded = "(() => { try { return !!(%s); } catch (e) { return false; } })()" % expression
        while not self.evaluate(guarded):
            if time.monotonic() > deadline:
                fail("the page never showed " + what + "; it shows: " + self.text("verdict") + " / " + self.text("error"))
            time.sleep(0.05)

    def text(self, element_id):
        return self.evaluate("document.getElementById(%s).textContent" % json.dumps(element_id))

    def click(self, selector, hold=0):
        """A mouse click in the middle of the element, as a person clicks:
        the button held down for hold seconds."""
        box = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        for kind in ["mousePressed", "mouseReleased"]:
            self.send("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
            time.sleep(hold if kind == "mousePressed" else 0)

    def slow_link(self, latency_ms):
        """Every answer from the server arrives latency_ms later."""
        self.send("Network.enable")
        self.send("Network.emulateNetworkConditions", offline=False, latency=latency_ms,
                  downloadThroughput=-1, uploadThroughput=-1)

    def key(self, key, code, keycode):
        for kind in ["rawKeyDown", "keyUp"]:
            self.send("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=keycode,
                      nativeVirtualKeyCode=keycode)
        if key == "Enter":
            self.send("Input.dispatchKeyEvent", type="char", text="\r", key="Enter", code="Enter",
                      windowsVirtualKeyCode=13)

    def close(self):
        try:
            self.send("Browser.close")
        except RuntimeError:
            pass
        os.waitpid(self.pid, 0)
        shutil.rmtree(self.profile, ignore_errors=True)


def shows_answer_for(fen):
    """The page's verdict is kpkprobe's for fen, and its FEN field holds fen."""
    return ("document.getElementById('fen').value === %s && document.getElementById('verdict').textContent === %s"
            % (json.dumps(fen), json.dumps(probe_verdict(KPKPROBE, fen))))


def check_shown(browser, fen):
    """The moves and the map on the page are kpkprobe's for fen."""
    answer = json.loads(probe_lines(KPKPROBE, ["--json"], [fen])[0])
    with checking("the moves shown for " + fen):
        shown = browser.evaluate("[...document.querySelectorAll('#moves button')].map(b => b.dataset.uci)")
        assert shown == [m["uci"] for m in answer["moves"]], shown
        first = browser.evaluate("document.querySelector('#moves button').textContent")
        assert first.startswith(answer["moves"][0]["san"]), first
    browser.wait_for("document.querySelector('.square[data-map]') !== null", "the map")
    with checking("the map shown for " + fen):
        squares = browser.evaluate("[...document.querySelectorAll('.square')].map(b => [b.dataset.square,"
                                   " b.dataset.map || '', b.title])")
        cells = {name: (cell, title) for name, cell, title in squares}
        for s, want in enumerate(probe_map(KPKPROBE, fen)):
            name = "abcdefgh"[s % 8] + str(s // 8 + 1)
            cell, title = cells[name]
            assert cell == MAP_WORDS.get(want, ""), "%s: %r, kpkprobe %r" % (name, cell, want)
            assert title.startswith(name + ": "), title
            if cell == "illegal":
                assert "cannot stand here" in title, title
            elif cell:
                assert "king here" in title, title
        legend = browser.evaluate("[...document.querySelectorAll('#legend li')].map(li => li.textContent)")
        side = "White" if answer["fen"].split()[1] == "w" else "Black"
        assert legend[0] == side + " to move wins" and len(legend) == 5, legend


def main():
    chromium = os.environ.get("KPK_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("no Chromium found (set KPK_CHROMIUM or install chromium): skipped")
        return SKIPPED
    with Server(KPKPROBE) as server:
        opened = "8/8/8/8/8/8/1Rk5/K7 b - - 0 1"
        browser = Browser(chromium, server.url + "?fen=" + opened.replace(" ", "_"))
        try:
            # A link with a position opens it.
            browser.wait_for(shows_answer_for(opened), "the position of the link")
            check_shown(browser, opened)

            # A FEN typed into the field and Enter.
            typed = "8/8/8/1k6/8/8/K5P1/8 w - - 0 1"
            browser.evaluate("(() => { const f = document.getElementById('fen'); f.focus(); f.select(); })()")
            browser.send("Input.insertText", text=typed)
            browser.key("Enter", "Enter", 13)
            browser.wait_for(shows_answer_for(typed), "the verdict for the typed FEN")
            check_shown(browser, typed)
            with checking("the link of the position shown"):
                search = browser.evaluate("location.search")
                assert urllib.parse.parse_qs(search[1:])["fen"] == [typed.replace(" ", "_")], search

            # A click on the best move plays it.
            browser.click("#moves li:first-child button")
            after = "8/8/8/1k6/8/1K6/6P1/8 b - - 1 1"
            browser.wait_for(shows_answer_for(after), "the position after the best move")
            check_shown(browser, after)

            # A rejected FEN shows the server's reason.
            browser.evaluate("(() => { const f = document.getElementById('fen'); f.focus(); f.select(); })()")
            browser.send("Input.insertText", text="8/8/8/8/8/8/8/K6k w KQ - 0 1")
            browser.key("Enter", "Enter", 13)
            browser.wait_for("document.getElementById('error').textContent.includes('castling')", "the reason")

            # A position set up on an empty board, by mouse and by keyboard,
            # over a slow link and with clicks held as long as a person's:
            # the answers to the earlier steps arrive while a button is down.
            browser.slow_link(250)
            hold = 0.3
            browser.click("#clear", hold)
            browser.click("#sq-e1", hold)                 # the white king, chosen at the start
            browser.click('input[name="man"][value="k"]', hold)
            browser.click("#sq-e8", hold)
            browser.click('input[name="man"][value="R"]', hold)
            browser.evaluate("document.getElementById('sq-b2').focus()")
            browser.key("ArrowLeft", "ArrowLeft", 37)     # to a2
            browser.key("ArrowDown", "ArrowDown", 40)     # to a1
            browser.key("Enter", "Enter", 13)
            built = "4k3/8/8/8/8/8/8/R3K3 w - - 0 1"
            browser.wait_for(shows_answer_for(built), "the position set up")
            check_shown(browser, built)
            with checking("the focus after the keyboard's set-up"):
                assert browser.evaluate("document.activeElement.id") == "sq-a1"
        finally:
            browser.close()
        if server.stop() != 0:
            fail("the server's exit status")
    print("the page in Chromium: all checks passed")
    return 0


os.sys.exit(main())
