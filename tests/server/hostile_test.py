"""kpkprobe --serve against hostile clients, over loopback sockets: thousands
of idle connections, clients that send a byte a second, a head of 100 KB
sent at once, and a crowd asking at once for an ending not built yet. Other
clients are answered all the while, the server's memory stays within its
bound and comes back to its idle size once they go.

    python3 hostile_test.py PATH_TO_KPKPROBE

The counts are bounded (5,000 idle connections, 64 slow ones, 130 asking
for a cold ending) and so is the time (well under a minute).
"""

import http.client
import json
import os
import re
import resource
import socket
import sys
import threading
import time
import urllib.parse

from serving import Server, checking, probe_lines

KPKPROBE = sys.argv[1]
WON = "8/8/8/1k6/8/8/K5P1/8 w - - 0 1"       # three men
IDLE = 5000
SLOW = 64
BIG_HEAD = 100 * 1024
# The most a connection may cost the server while it holds no request: its
# state, its first buffer and the socket's share of the allocator.
IDLE_CONNECTION_BOUND_KB = 8
# Above the idle size once the clients have gone: what the allocator keeps
# (measured: under 1 MB of the 14 MB that 5,064 connections take).
SETTLED_SLACK_KB = 4 * 1024
# A cold ending asked by many at once: pawns of both colours, the longest
# build there is (fifteen other four-man endings), built on one thread so
# that it lasts seconds however quick the machine.
COLD = "8/8/8/Pp6/8/8/2k5/K7 w - - 0 1"      # King and Pawn versus King and Pawn
COLD_THREADS = "--threads=1"
CROWD = 130


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def path_of(fen):
    return "/standard?fen=" + urllib.parse.quote(fen.replace(" ", "_"), safe="/_")


def timed_request(server, fen=WON):
    """A new client's request: its status and how long the answer took."""
    start = time.monotonic()
    conn = http.client.HTTPConnection(server.host, server.port, timeout=60)
    conn.request("GET", path_of(fen))
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, time.monotonic() - start, body


def open_idle(server, count):
    """Connections that send nothing."""
    sockets = []
    for _ in range(count):
        sockets.append(socket.create_connection((server.host, server.port), timeout=10))
    return sockets


class SlowClients(threading.Thread):
    """Clients that each send a request one byte a second, all from one
    thread."""

    def __init__(self, server, count):
        super().__init__(daemon=True)
        self.request = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path_of(WON)).encode()
        self.sockets = [socket.create_connection((server.host, server.port), timeout=10) for _ in range(count)]
        self.sent = 0
        self.answered = 0
        self.stopping = threading.Event()

    def run(self):
        for byte in self.request:
            for s in self.sockets:
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    pass
            self.sent += 1
            if self.stopping.wait(1.0):
                return

    def still_waiting(self):
        """How many have had no answer and no close yet."""
        import select
        waiting = 0
        for s in self.sockets:
            readable, _, _ = select.select([s], [], [], 0)
            waiting += not readable
        return waiting

    def close(self):
        self.stopping.set()
        self.join()
        for s in self.sockets:
            s.close()


def big_head(server):
    """A head of 100 KB at once: refused with 431, the connection closed."""
    with socket.create_connection((server.host, server.port), timeout=10) as s:
        try:
            s.sendall(b"GET / HTTP/1.1\r\nX-Pad: " + b"p" * BIG_HEAD + b"\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may close before the last bytes
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except ConnectionResetError:
            pass
        return data


def check_hostile_clients():
    with Server(KPKPROBE) as server:
        for _ in range(20):
            assert timed_request(server)[0] == 200
        idle_size = resident_kb(server.process.pid)

        slow = SlowClients(server, SLOW)
        slow.start()
        idle = open_idle(server, IDLE)
        with checking("a head of 100 KB sent at once"):
            answer = big_head(server)
            assert answer.startswith(b"HTTP/1.1 431 "), answer[:100]
        with checking("new clients while %d connections idle and %d send a byte a second" % (IDLE, SLOW)):
            latencies = []
            for _ in range(20):
                status, seconds, _ = timed_request(server)
                assert status == 200, status
                latencies.append(seconds)
            # Answered while the hostile clients still hold their
            # connections, not after they were let go.
            assert slow.still_waiting() == SLOW, slow.still_waiting()
            assert slow.sent < len(slow.request), slow.sent
            print("answers while attacked: slowest %.1f ms, median %.1f ms" %
                  (1000 * max(latencies), 1000 * sorted(latencies)[len(latencies) // 2]))
        with checking("the memory the hostile connections take"):
            attacked = resident_kb(server.process.pid)
            bound = (IDLE + SLOW) * IDLE_CONNECTION_BOUND_KB
            print("resident memory: %d kB idle, %d kB with %d connections open" % (idle_size, attacked, IDLE + SLOW))
            assert attacked - idle_size < bound, (idle_size, attacked, bound)
        for s in idle:
            s.close()
        slow.close()
        with checking("the memory once they have gone"):
            deadline = time.monotonic() + 15
            while True:
                settled = resident_kb(server.process.pid)
                if settled - idle_size < SETTLED_SLACK_KB or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            print("resident memory: %d kB after they have gone" % settled)
            assert settled - idle_size < SETTLED_SLACK_KB, (idle_size, settled)
            assert timed_request(server)[0] == 200
        with checking("the server's exit"):
            assert server.stop() == 0
            assert server.process.stderr.read() == ""


def check_cold_crowd():
    """Many ask at once for an ending not built yet: it is built once, in the
    background, and built endings are answered meanwhile; every one of the
    crowd then gets the same answer as kpkprobe's."""
    want = probe_lines(KPKPROBE, ["--json"], [COLD.replace(" ", "_")])[0]
    with Server(KPKPROBE, options=[COLD_THREADS]) as server:
        assert timed_request(server)[0] == 200
        answers = []

        def ask():
            answers.append(timed_request(server, COLD))

        crowd = [threading.Thread(target=ask) for _ in range(CROWD)]
        for t in crowd:
            t.start()
        time.sleep(0.5)
        with checking("a built ending while a cold one builds for %d clients" % CROWD):
            for _ in range(10):
                status, seconds, _ = timed_request(server)
                assert status == 200, status
            assert len(answers) == 0, "the cold ending was answered before: its build cannot be seen"
        for t in crowd:
            t.join()
        with checking("the crowd's answers"):
            assert len(answers) == CROWD
            for status, _, body in answers:
                assert status == 200 and body.decode() == want, (status, body[:200])
        assert server.stop() == 0


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < IDLE + SLOW + 200:
        print("the descriptor limit (%d) is below what the test opens: skipped" % hard)
        sys.exit(77)
    check_hostile_clients()
    check_cold_crowd()
    print("kpkprobe --serve against hostile clients: all checks passed")


main()
