"""kpkprobe --serve as the tests run it: a real process on a free port, and
kpkprobe itself for the answers to compare with."""

import contextlib
import os
import re
import signal
import subprocess
import sys


class Server:
    """kpkprobe --serve 127.0.0.1:0 running; .url is where it listens."""

    def __init__(self, kpkprobe, address="127.0.0.1:0", options=(), preexec=None):
        self.process = subprocess.Popen([kpkprobe, "--serve=" + address, *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, preexec_fn=preexec)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"kpkprobe: serving (http://(.+):(\d+)/)\n", line)
        if not match:
            self.process.kill()
            raise RuntimeError("kpkprobe --serve said %r, then %r" % (line, self.process.stderr.read()))
        self.url, self.host, self.port = match.group(1), match.group(2), int(match.group(3))

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Sends sig and returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.process.wait(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def probe_lines(kpkprobe, options, fens):
    """kpkprobe's output for each FEN given as an argument, one JSON line each."""
    out = subprocess.run([kpkprobe, *options, "--", *fens], stdout=subprocess.PIPE, text=True).stdout
    return out.splitlines(keepends=True)


def probe_text(kpkprobe, fen, *options):
    return subprocess.run([kpkprobe, *options, "--", fen], stdout=subprocess.PIPE, text=True).stdout


def probe_map(kpkprobe, fen):
    """The 64 cells of kpkprobe --map's picture of the ending, a1 first."""
    lines = probe_text(kpkprobe, fen, "--map").splitlines()
    start = next(i for i, l in enumerate(lines) if " on each square, " in l) + 1
    cells = [None] * 64
    for rank_line in lines[start:start + 8]:
        fields = rank_line.split()
        rank = int(fields[0]) - 1
        for file, cell in enumerate(fields[1:9]):
            cells[rank * 8 + file] = cell
    return cells


def probe_verdict(kpkprobe, fen):
    """The verdict line of kpkprobe's text answer, such as
    "White to move wins: mate in 28 (55 plies), zeroing in 1 ply"."""
    return probe_text(kpkprobe, fen).splitlines()[10]


# kpkprobe --map's cells as /standard/map names them.
MAP_WORDS = {"+": "win", "=": "draw", "-": "loss", "#": "mated", ".": "illegal"}


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


@contextlib.contextmanager
def checking(what):
    """Names the case that fails."""
    try:
        yield
    except AssertionError as e:
        fail("%s: %s" % (what, e))
