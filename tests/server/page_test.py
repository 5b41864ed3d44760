"""The page of kpkprobe --serve in a real browser: headless Chromium loads it
from the running server, and the test plays on it as a person does: a FEN
typed in, moves clicked and dragged, back and forward with the page's
buttons and the browser's, the board flipped, the colours swapped, the FEN
copied and pasted, a position set up by clicking, by keyboard and by
dragging over a slow link, a cold pawn ending asked for, and the page at a
phone's width. The rendered page is read for the verdict, the groups of
moves with their badges, the map and its legend, each compared with
kpkprobe's own answer, and for a known position with the values written
here.

    python3 page_test.py PATH_TO_KPKPROBE [SCREENSHOT_FOLDER]

The screenshots (page-desktop.png, page-375.png) go to SCREENSHOT_FOLDER
when given. Chromium is found as $KPK_CHROMIUM or on the PATH (chromium,
chromium-browser); without one the test is skipped (exit status 77).
"""

import base64
import functools
import json
import os
import re
import select
import shutil
import tempfile
import time
import urllib.parse

from serving import MAP_WORDS, Server, checking, fail, probe_lines, probe_map, probe_text

KPKPROBE = os.sys.argv[1]
SHOTS = os.sys.argv[2] if len(os.sys.argv) > 2 else None
SKIPPED = 77
# KPK_SERVER_MEN=3 keeps to three men, whose tables build at once: for the
# sanitizer builds, where a four-man pawn ending takes a minute to build.
FOUR_MEN = int(os.environ.get("KPK_SERVER_MEN", "4")) >= 4


# kpkprobe's answers, each asked once: a four-man ending's tables are built
# again by every process.
@functools.lru_cache(maxsize=None)
def probe_json(fen):
    return json.loads(probe_lines(KPKPROBE, ["--json"], [fen])[0])


@functools.lru_cache(maxsize=None)
def probe_answer(fen):
    """kpkprobe's text answer: its verdict line and the sentence of each
    move ("Kb3 wins: mate in 28 (55 plies), zeroing in 19 plies")."""
    lines = probe_text(KPKPROBE, fen).splitlines()
    return lines[10], [" ".join(l.split(None, 1)) for l in lines[11:] if l.strip()]


@functools.lru_cache(maxsize=None)
def probe_cells(fen):
    return probe_map(KPKPROBE, fen)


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
                "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                "--hide-scrollbars", "about:blank"]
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
        self.failed_loads = []  # the requests that failed, as Chromium reports them
        self.exceptions = []    # the page's uncaught exceptions
        # The clipboard as a person's browser gives it to a page they use.
        origin = "%s://%s" % urllib.parse.urlsplit(url)[:2]
        self.send("Browser.grantPermissions", origin=origin,
                  permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
        page = next(t for t in self.send("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.send("Emulation.setFocusEmulationEnabled", enabled=True)
        self.window(1280, 900, False)
        self.send("Runtime.enable")
        self.send("Page.navigate", url=url)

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
            if answer.get("method") == "Network.loadingFailed":
                self.failed_loads.append(answer["params"])
            if answer.get("method") == "Runtime.exceptionThrown":
                self.exceptions.append(answer["params"]["exceptionDetails"])
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, what, seconds=30):
        """Waits until expression is true in the page; the page asks the
        server and redraws on its own time."""
        deadline = time.monotonic() + seconds
        # The page may still be loading: a missing element counts as not yet.
        guarded = "(() => { try { return !!(%s); } catch (e) { return false; } })()" % expression
        while not self.evaluate(guarded):
            if time.monotonic() > deadline:
                if SHOTS:
                    self.screenshot(os.path.join(SHOTS, "page-failed.png"))
                fail("the page never showed " + what + "; it shows: " + self.text("verdict") + " / " +
                     self.text("error") + "".join("\nrequest failed: %s" % f for f in self.failed_loads))
            time.sleep(0.05)

    def text(self, element_id):
        return self.evaluate("document.getElementById(%s).textContent" % json.dumps(element_id))

    def centre(self, selector):
        """The middle of the element in the window, scrolled into view
        first as a person scrolls to what they click."""
        return self.evaluate("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'nearest'});"
                             " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"
                             % json.dumps(selector))

    def click(self, selector, hold=0):
        """A mouse click in the middle of the element, as a person clicks:
        the button held down for hold seconds."""
        x, y = self.centre(selector)
        for kind, buttons in [("mousePressed", 1), ("mouseReleased", 0)]:
            self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", buttons=buttons, clickCount=1)
            time.sleep(hold if kind == "mousePressed" else 0)

    def drag(self, selector, to):
        """The mouse pressed on the element, moved in steps to `to` (an
        element or a point) and released there."""
        x0, y0 = self.centre(selector)
        x1, y1 = self.centre(to) if isinstance(to, str) else to
        self.send("Input.dispatchMouseEvent", type="mousePressed", x=x0, y=y0, button="left", buttons=1, clickCount=1)
        for step in range(1, 9):
            self.send("Input.dispatchMouseEvent", type="mouseMoved", x=x0 + (x1 - x0) * step / 8,
                      y=y0 + (y1 - y0) * step / 8, button="left", buttons=1)
        self.send("Input.dispatchMouseEvent", type="mouseReleased", x=x1, y=y1, button="left", buttons=0, clickCount=1)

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

    def type_fen(self, fen):
        """The FEN field emptied, fen typed in, and Enter."""
        self.evaluate("(() => { const f = document.getElementById('fen'); f.focus(); f.select(); })()")
        self.send("Input.insertText", text=fen)
        self.key("Enter", "Enter", 13)

    def paste_into_fen(self):
        """The FEN field's text selected and Ctrl+V pressed in it."""
        self.evaluate("(() => { const f = document.getElementById('fen'); f.focus(); f.select(); })()")
        self.send("Input.dispatchKeyEvent", type="rawKeyDown", key="v", code="KeyV", modifiers=2,
                  windowsVirtualKeyCode=86, commands=["paste"])
        self.send("Input.dispatchKeyEvent", type="keyUp", key="v", code="KeyV", modifiers=2, windowsVirtualKeyCode=86)

    def history_step(self, delta):
        """The browser's own back (-1) or forward (1) button."""
        entries = self.send("Page.getNavigationHistory")
        self.send("Page.navigateToHistoryEntry", entryId=entries["entries"][entries["currentIndex"] + delta]["id"])

    def window(self, width, height, mobile):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=2 if mobile else 1,
                  mobile=mobile)

    def screenshot(self, path):
        """The whole page, however long, as a PNG."""
        width, height = self.evaluate("[document.documentElement.clientWidth, document.documentElement.scrollHeight]")
        shot = self.send("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": 0, "width": width, "height": height, "scale": 1})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.send("Browser.close")
        except RuntimeError:
            pass
        os.waitpid(self.pid, 0)
        shutil.rmtree(self.profile, ignore_errors=True)


def shows_answer_for(fen, verdict=None):
    """The page has drawn the answer for fen: its FEN field holds fen and
    its verdict is kpkprobe's (or the one given)."""
    return ("document.getElementById('fen').value === %s && document.getElementById('answer').dataset.fen === %s"
            " && document.getElementById('verdict').textContent === %s"
            % (json.dumps(fen), json.dumps(fen), json.dumps(verdict or probe_answer(fen)[0])))


def address_fen(browser):
    """The position the address bar names."""
    return urllib.parse.parse_qs(browser.evaluate("location.search")[1:])["fen"][0].replace("_", " ")


def mover_badge(m):
    """A move's group and badge for the side that plays it, from kpkprobe's
    JSON, whose values are those after the move for the other side: one
    ply more before it, and a capture or pawn move zeroes at once."""
    if m["checkmate"]:
        return "win", "checkmate"
    if m["stalemate"]:
        return "draw", "stalemate"
    dtz = 1 if m["zeroing"] else abs(m["dtz"]) + 1
    if m["category"] == "loss":
        return "win", "DTM %d \u00b7 DTZ %d" % (abs(m["dtm"]) + 1, dtz)
    if m["category"] == "win":
        return "loss", "loss in %d \u00b7 DTZ %d" % (abs(m["dtm"]) + 1, dtz)
    return "draw", "draw"


GROUP_NAMES = {"win": "Winning moves", "draw": "Drawing moves", "loss": "Losing moves"}

# What the page shows of the moves: each group with its heading and its
# moves, each move's UCI, SAN, badge and label.
SHOWN_GROUPS = """[...document.querySelectorAll('#moves .group')].map(g => [g.dataset.group,
    g.querySelector('h3').textContent, getComputedStyle(g).borderLeftColor,
    [...g.querySelectorAll('button')].map(b => [b.dataset.uci, b.querySelector('.san').textContent,
                                                 b.querySelector('.badge').textContent, b.getAttribute('aria-label')])])"""


def check_shown(browser, fen):
    """The moves in their groups and the map on the page are kpkprobe's for fen."""
    answer = probe_json(fen)
    sentences = probe_answer(fen)[1]
    with checking("the moves shown for " + fen):
        groups = browser.evaluate(SHOWN_GROUPS)
        shown = [move[0] for g in groups for move in g[3]]
        assert shown == [m["uci"] for m in answer["moves"]], shown
        want = {}
        for m in answer["moves"]:
            want.setdefault(mover_badge(m)[0], []).append(m)
        assert [g[0] for g in groups] == [g for g in ["win", "draw", "loss"] if g in want], groups
        for group, heading, _, moves in groups:
            assert heading == "%s (%d)" % (GROUP_NAMES[group], len(want[group])), heading
            for (uci, san, badge, label), m in zip(moves, want[group]):
                assert (san, badge) == (m["san"], mover_badge(m)[1]), (san, badge, m)
                assert label in sentences, (label, sentences)
                assert not re.search(r"-\d", badge + label), label
        assert len({g[2] for g in groups}) == len(groups), "the groups' colours: %s" % [g[2] for g in groups]
        assert not re.search(r"-\d", browser.text("verdict")), browser.text("verdict")
    browser.wait_for("document.querySelector('.square[data-map]') !== null", "the map")
    with checking("the map shown for " + fen):
        squares = browser.evaluate("[...document.querySelectorAll('.square')].map(b => [b.dataset.square,"
                                   " b.dataset.map || '', b.title, b.querySelector('.mark').textContent])")
        cells = {name: (cell, title, mark) for name, cell, title, mark in squares}
        for s, want_cell in enumerate(probe_cells(fen)):
            name = "abcdefgh"[s % 8] + str(s // 8 + 1)
            cell, title, mark = cells[name]
            assert cell == MAP_WORDS.get(want_cell, ""), "%s: %r, kpkprobe %r" % (name, cell, want_cell)
            assert title.startswith(name + ": "), title
            assert bool(mark) == bool(cell), (name, mark)
            if cell == "illegal":
                assert "cannot stand here" in title, title
            elif cell:
                assert "king here" in title, title
        legend = browser.evaluate("[...document.querySelectorAll('#legend li')].map(li =>"
                                  " [li.querySelector('.swatch').textContent, li.querySelector('.meaning').textContent])")
        side = "White" if answer["fen"].split()[1] == "w" else "Black"
        assert legend[0] == ["+", side + " to move wins"] and len(legend) == 5, legend
        assert browser.evaluate("document.getElementById('map-key').offsetHeight > 0"), "the legend is hidden"
        castling = browser.evaluate("(() => { const p = document.getElementById('map-castling');"
                                    " return p.hidden ? '' : p.textContent; })()")
        if fen.split()[2] == "-":
            assert castling == "", castling
        else:
            assert "castling rights dropped and the other side's kept" in castling, castling


# Known positions and what the page must show of them: the verdict, the
# ending and the groups of moves with their badges. In the first, only Kb3
# keeps the pawn; in the second, Kxb8 takes the rook and mates in 23 plies,
# and Ka6 lets Black mate.
KNOWN = [
    ("8/8/8/1k6/8/8/K5P1/8 w - - 0 1", "White to move wins: mate in 28 (55 plies), zeroing in 19 plies", "KPvK, 3 men", [
        ["win", "Winning moves (1)", [["a2b3", "Kb3", "DTM 55 \u00b7 DTZ 19"]]],
        ["draw", "Drawing moves (6)", [["a2a1", "Ka1", "draw"], ["a2b1", "Kb1", "draw"], ["a2b2", "Kb2", "draw"],
                                        ["a2a3", "Ka3", "draw"], ["g2g3", "g3", "draw"], ["g2g4", "g4", "draw"]]]]),
    ("1r6/1K5k/8/8/8/8/8/R7 w - - 0 1", "White to move wins: mate in 12 (23 plies), zeroing in 1 ply", "KRvKR, 4 men", [
        ["win", "Winning moves (1)", [["b7b8", "Kxb8", "DTM 23 \u00b7 DTZ 1"]]],
        ["draw", "Drawing moves (3)", [["b7c6", "Kc6", "draw"], ["b7a7", "Ka7", "draw"], ["b7c7", "Kc7", "draw"]]],
        ["loss", "Losing moves (1)", [["b7a6", "Ka6", "loss in 32 \u00b7 DTZ 4"]]]]),
]
if not FOUR_MEN:
    KNOWN = KNOWN[:1]

# A pawn ending the page has not asked about, its verdict, its ending and
# its best move: with four men, one whose tables the server builds when
# asked (what it shows is written here, for kpkprobe would build them once
# more).
COLD = (("8/1P6/8/8/8/2K5/8/k6b w - - 0 1", "White to move wins: mate in 3 (5 plies), zeroing in 1 ply", "KPvKB",
         "b7b8q") if FOUR_MEN else
        ("8/8/8/8/8/1k6/p7/3K4 b - - 0 1", "Black to move wins: mate in 8 (15 plies), zeroing in 1 ply", "KvKP",
         "a2a1q"))


def main():
    chromium = os.environ.get("KPK_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("no Chromium found (set KPK_CHROMIUM or install chromium): skipped")
        return SKIPPED
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        for name in ["page-375.png", "page-desktop.png", "page-failed.png"]:  # none from an earlier run
            if os.path.exists(os.path.join(SHOTS, name)):
                os.remove(os.path.join(SHOTS, name))
    with Server(KPKPROBE) as server:
        opened = "8/8/8/8/8/8/1Rk5/K7 b - - 0 1"
        browser = Browser(chromium, server.url + "?fen=" + opened.replace(" ", "_"))
        try:
            # A link with a position opens it.
            browser.wait_for(shows_answer_for(opened), "the position of the link")
            check_shown(browser, opened)

            # A cold pawn ending: until its tables are built, the verdict
            # says so. The slow link holds the answer back for longer than
            # the page waits before it says it, whatever the build takes.
            browser.slow_link(700)
            browser.evaluate("""(() => { window.kpkSeen = [];
                new MutationObserver(() => kpkSeen.push(document.getElementById('verdict').textContent + ' / ' +
                                                        document.getElementById('wait-why').textContent))
                  .observe(document.getElementById('answer'), {childList: true, characterData: true, subtree: true});
              })()""")
            cold, verdict, ending, best = COLD
            browser.type_fen(cold)
            browser.wait_for(shows_answer_for(cold, verdict), "the answer for a cold pawn ending", seconds=300)
            with checking("the verdict while a cold ending's tables are built"):
                seen = browser.evaluate("kpkSeen")
                assert any(s.startswith("Building the tables of %s\u2026 / The server builds" % ending) for s in seen), seen
                assert browser.evaluate("document.getElementById('wait').hidden")
                assert browser.evaluate("document.querySelector('#moves button').dataset.uci") == best
            browser.slow_link(0)
            browser.wait_for("document.querySelector('.square[data-map]') !== null", "the map of the cold ending")

            # FENs typed into the field and Enter: the known positions,
            # their groups and badges as written here.
            for fen, verdict, ending, groups in KNOWN:
                browser.type_fen(fen)
                browser.wait_for(shows_answer_for(fen), "the verdict for the typed FEN " + fen)
                check_shown(browser, fen)
                with checking("the link of the position shown"):
                    assert address_fen(browser) == fen, browser.evaluate("location.search")
                with checking("the groups of the known position " + fen):
                    shown = [[g, h, [m[:3] for m in moves]] for g, h, _, moves in browser.evaluate(SHOWN_GROUPS)]
                    assert shown == groups, shown
                    assert browser.text("verdict") == verdict, browser.text("verdict")
                    assert browser.text("ending") == ending, browser.text("ending")
            typed = KNOWN[0][0]
            other = KNOWN[-1][0]

            # A mate in one beside a stalemate: their badges say so.
            mates = "k7/8/2K5/8/8/8/8/1Q6 w - - 0 1"
            browser.type_fen(mates)
            browser.wait_for(shows_answer_for(mates), "the position with a mate in one")
            check_shown(browser, mates)
            with checking("the badges of a mate and a stalemate"):
                badges = {m[0]: (g, m[2]) for g, _, _, moves in browser.evaluate(SHOWN_GROUPS) for m in moves}
                assert badges["b1b7"] == ("win", "checkmate"), badges
                assert badges["b1b2"] == ("win", "DTM 3 \u00b7 DTZ 3"), badges
                assert badges["b1b6"] == ("draw", "stalemate"), badges
                assert badges["b1b8"] == ("draw", "draw"), badges

            # Back to the first typed position with the browser's back
            # button; a click on the best move plays it.
            for fen, _, _, _ in reversed(KNOWN):
                browser.history_step(-1)
                browser.wait_for(shows_answer_for(fen), "the typed position again after the browser's back")
            browser.click("#moves .group[data-group=win] li:first-child button")
            after = "8/8/8/1k6/8/1K6/6P1/8 b - - 1 1"
            browser.wait_for(shows_answer_for(after), "the position after the best move")
            check_shown(browser, after)
            with checking("the moves played after a click"):
                assert address_fen(browser) == after, browser.evaluate("location.search")
                played = browser.evaluate("[...document.querySelectorAll('#played button')].map(b => b.textContent)")
                assert played == ["start", "Kb3"], played
                assert browser.evaluate("document.querySelector('#played [aria-current]').textContent") == "Kb3"
                assert browser.evaluate("[document.getElementById('back').disabled,"
                                        " document.getElementById('forward').disabled]") == [False, True]
                assert browser.evaluate("document.querySelectorAll('.square.last').length") == 2

            # Back and forward: the page's buttons, the browser's and the
            # arrow keys, the address following each.
            for how, step, want in [("the page's back", "#back", typed), ("the page's forward", "#forward", after),
                                    ("the browser's back", -1, typed), ("the browser's forward", 1, after),
                                    ("the left arrow", "ArrowLeft", typed), ("the right arrow", "ArrowRight", after)]:
                if isinstance(step, int):
                    browser.history_step(step)
                elif step.startswith("#"):
                    browser.click(step)
                else:
                    browser.evaluate("document.activeElement.blur()")
                    browser.key(step, step, 37 if step == "ArrowLeft" else 39)
                browser.wait_for(shows_answer_for(want), "the position after " + how)
                with checking("the address after " + how):
                    assert address_fen(browser) == want, browser.evaluate("location.search")
                    played = browser.evaluate("[...document.querySelectorAll('#played button')].map(b => b.textContent)")
                    assert played == ["start", "Kb3"], played

            # A reload keeps the moves played.
            browser.send("Page.reload")
            browser.wait_for(shows_answer_for(after), "the position after a reload")
            with checking("the moves played after a reload"):
                played = browser.evaluate("[...document.querySelectorAll('#played button')].map(b => b.textContent)")
                assert played == ["start", "Kb3"], played
                assert not browser.evaluate("document.getElementById('back').disabled")

            # The board flipped: the first rank on top, the h-file on the
            # left, the arrow keys moving on the screen; and back.
            for flipped in [True, False]:
                browser.click("#flip")
                with checking("the board flipped" if flipped else "the board flipped back"):
                    boxes = browser.evaluate("Object.fromEntries(['a1', 'a8', 'h1'].map(s => [s,"
                                             " document.getElementById('sq-' + s).getBoundingClientRect().toJSON()]))")
                    assert (boxes["a1"]["y"] < boxes["a8"]["y"]) == flipped, boxes
                    assert (boxes["h1"]["x"] < boxes["a1"]["x"]) == flipped, boxes
                    corner = "h1" if flipped else "a8"
                    assert browser.evaluate("document.querySelector('#sq-%s .rank-name').textContent" % corner) == corner[1]
                    assert browser.evaluate("document.getElementById('flip').getAttribute('aria-pressed')") == \
                        str(flipped).lower()
                    assert browser.evaluate("document.querySelector('#sq-b3 .man').textContent") == "\u2654\ufe0e"
                    browser.evaluate("document.getElementById('sq-e4').focus()")
                    browser.key("ArrowUp", "ArrowUp", 38)
                    assert browser.evaluate("document.activeElement.id") == ("sq-e3" if flipped else "sq-e5")

            # The FEN copied to the clipboard, another position, the FEN
            # pasted back from it: into the field with Ctrl+V, and with the
            # page's button.
            browser.click("#copy")
            browser.wait_for("document.getElementById('status').textContent.startsWith('FEN copied')", "the copy")
            with checking("the FEN copied"):
                assert browser.evaluate("navigator.clipboard.readText()") == after
            for how in ["Ctrl+V", "the Paste button"]:
                browser.type_fen(other)
                browser.wait_for(shows_answer_for(other), "another position")
                if how == "Ctrl+V":
                    browser.paste_into_fen()
                else:
                    browser.click("#paste")
                browser.wait_for(shows_answer_for(after), "the position pasted with " + how)

            # The colours swapped: the board mirrored, the other side to
            # move, the same result for it.
            browser.click("#swap")
            swapped = "8/6p1/1k6/8/1K6/8/8/8 w - - 1 1"
            browser.wait_for(shows_answer_for(swapped), "the position with the colours swapped")
            with checking("the verdict with the colours swapped"):
                assert probe_answer(swapped)[0].split(" ", 1)[1] == probe_answer(after)[0].split(" ", 1)[1]

            # A rejected FEN shows the server's reason.
            browser.type_fen("8/8/8/8/8/8/8/K6k w KQ - 0 1")
            browser.wait_for("document.getElementById('error').textContent.includes('castling')", "the reason")

            # Castling rights: the map's legend says what its squares are;
            # the map turned off and on.
            castles = "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"
            browser.type_fen(castles)
            browser.wait_for(shows_answer_for(castles), "the position with castling rights")
            check_shown(browser, castles)
            browser.click("#show-map")
            with checking("the map turned off"):
                assert browser.evaluate("document.querySelector('.square[data-map]')") is None
                assert browser.evaluate("document.getElementById('map-key').hidden")
            browser.click("#show-map")
            browser.wait_for("document.querySelector('.square[data-map]') !== null", "the map turned on again")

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

            # Dragging: a man to a square its side may move to plays the
            # move; elsewhere it moves the man; from the palette it places
            # one; off the board it takes the man away.
            for how, source, target, want in [
                    ("the rook dragged as a move", "#sq-a1", "#sq-a3", "4k3/8/8/8/8/R7/8/4K3 b - - 1 1"),
                    ("the rook dragged out of turn", "#sq-a3", "#sq-d5", "4k3/8/8/3R4/8/8/8/4K3 b - - 0 1"),
                    ("the black king dragged from the palette", 'input[name="man"][value="k"]', "#sq-h8",
                     "7k/8/8/3R4/8/8/8/4K3 b - - 0 1"),
                    ("the rook dragged off the board", "#sq-d5", "#verdict-card", "7k/8/8/8/8/8/8/4K3 b - - 0 1")]:
                browser.drag(source, target)
                browser.wait_for(shows_answer_for(want), how)
            with checking("the moves played after the drags"):
                assert browser.evaluate("document.querySelector('input[name=man]:checked').value") == "k"
                assert browser.evaluate("document.getElementById('played').textContent") == ""
            # The changes of a set-up are one entry of the history: back
            # from them is the position before them, with its move.
            browser.history_step(-1)
            browser.wait_for(shows_answer_for("4k3/8/8/8/8/R7/8/4K3 b - - 1 1"), "the position before the set-up")
            with checking("the moves played before the set-up"):
                played = browser.evaluate("[...document.querySelectorAll('#played button')].map(b => b.textContent)")
                assert played == ["start", "Ra3"], played

            # A phone's width and a desktop's: nothing wider than the
            # window, the board whole; a screenshot of each.
            browser.type_fen(other)
            browser.wait_for(shows_answer_for(other), "the known position for the screenshots")
            browser.wait_for("document.querySelector('.square[data-map]') !== null", "the map for the screenshots")
            for name, width, height, mobile in [("page-375.png", 375, 812, True), ("page-desktop.png", 1280, 900, False)]:
                browser.window(width, height, mobile)
                with checking("the page %d px wide" % width):
                    widths = browser.evaluate(
                        "[window.innerWidth, document.documentElement.scrollWidth, document.getElementById('board')"
                        ".getBoundingClientRect().right, Math.max(...[...document.querySelectorAll('body *')]"
                        ".map(e => e.getBoundingClientRect().right))]")
                    assert widths[0] == width and max(widths[1:]) <= width, \
                        "window, page, board, widest element: %s" % widths
                    squares = browser.evaluate("document.getElementById('sq-a1').getBoundingClientRect().width")
                    assert squares >= 40, "squares of %s px" % squares
                if SHOTS:
                    browser.screenshot(os.path.join(SHOTS, name))
            with checking("the page's script"):
                assert not browser.exceptions, browser.exceptions
        finally:
            browser.close()
        if server.stop() != 0:
            fail("the server's exit status")
    print("the page in Chromium: all checks passed" + (" (screenshots in %s)" % SHOTS if SHOTS else ""))
    return 0


os.sys.exit(main())
