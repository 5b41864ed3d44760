"""kpkprobe --serve over real sockets: every endpoint with its status and
headers, the same bodies as kpkprobe --json, the errors, the limits, slow and
idle clients, many keep-alive clients at once, and the signals that stop it.

    python3 http_test.py PATH_TO_KPKPROBE
"""

import http.client
import json
import os
import random
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import urllib.parse

from serving import MAP_WORDS, Server, checking, fail, probe_lines, probe_map

KPKPROBE = sys.argv[1]
WON = "8/8/8/1k6/8/8/K5P1/8 w - - 0 1"        # White mates in 28
LOST = "8/8/8/8/8/8/1Rk5/K7 b - - 0 1"        # Black is mated in 16
DRAWN = "8/8/8/4k3/8/8/8/4K2N w - - 0 1"      # a lone knight
MATED = "k6R/8/1K6/8/8/8/8/8 b - - 0 1"       # Black is checkmated

# The longest request target the server reads.
TARGET_LIMIT = 4096

# The first question to a fresh server builds the tables it reads: time
# enough for that on a small, busy machine (a sanitizer build on two cores).
FIRST_ANSWER = 600


def sample_fens():
    """Positions of every ending, either colour holding the piece, either side
    to move, legal and not, four men too, castling and some broken FENs."""
    rng = random.Random(18)
    fens = []
    # KPK_SERVER_MEN=3 keeps to three men, whose tables build at once: for
    # the sanitizer builds. The four-man endings are ones whose tables build
    # in seconds; the server answers every ending through the same code, and
    # the proof holds kpkprobe's JSON of every ending to the solver.
    most = int(os.environ.get("KPK_SERVER_MEN", "4"))
    for men in ["", "P", "N", "B", "R", "Q", "p", "n", "b", "r", "q", "PN", "Qr", "Rp", "RB"]:
        if 2 + len(men) > most:
            continue
        for side in "wb":
            for _ in range(6):
                board = [None] * 64
                for man, s in zip("Kk" + men, rng.sample(range(64), 2 + len(men))):
                    board[s] = man
                ranks = []
                for r in range(7, -1, -1):
                    text, empty = "", 0
                    for f in range(8):
                        if board[r * 8 + f] is None:
                            empty += 1
                            continue
                        text += (str(empty) if empty else "") + board[r * 8 + f]
                        empty = 0
                    ranks.append(text + (str(empty) if empty else ""))
                fens.append("/".join(ranks) + " " + side + " - - 0 1")
    fens += ["8/6k1/8/8/8/8/8/4K2R w K - 0 1", "r3k3/8/8/8/8/8/8/4K3 b q - 3 9",
             "8/8/8/8/4Pk2/8/8/4K3 b - e3 0 1", "8/8/8/8/8/8/8/K6k w - - 0 1",
             "8/8/8/8/8/8/8/K6k x - - 0 1", "8/8/8/8/8/8/8/K6k w KQ - 0 1", "8/8/9/8/8/8/8/K6k w - - 0 1",
             "8/8/8/8/8/8/8/K5kk w - - 0 1", "8/8/8/8/8/8/8/K6k w - - a 1", "8/8/8/8/8/8/8/8 w - - 0 1",
             "8/8/8/8/8/8/8/K6k w - - 0 1 7", "8/8/8/8/8/8/8/K6k w - -", "\u00e9t\u00e9 \"quoted\" \\ w - - 0 1"]
    return fens


def get(conn, path, method="GET", headers=None):
    conn.request(method, path, headers=headers or {})
    r = conn.getresponse()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()


def query(fen, style):
    """The fen parameter written as clients write it."""
    if style == "underscores":
        return "fen=" + urllib.parse.quote(fen.replace(" ", "_"), safe="/_")
    if style == "plus":
        return urllib.parse.urlencode({"fen": fen})
    return "fen=" + urllib.parse.quote(fen, safe="/")


def tool_answers():
    """kpkprobe --json's line for each sample FEN, and for it written with
    underscores: one process, which builds the tables once."""
    fens = sample_fens()
    underscored = [f.replace(" ", "_") for f in fens]
    lines = probe_lines(KPKPROBE, ["--json"], fens + underscored)
    assert len(lines) == 2 * len(fens), "kpkprobe answered %d of %d" % (len(lines), 2 * len(fens))
    return dict(zip(fens, lines[:len(fens)])), dict(zip(fens, lines[len(fens):]))


def check_same_as_tool(server, tool):
    """/standard answers every sample FEN with the byte-for-byte line of
    kpkprobe --json, over one keep-alive connection, however the FEN is
    written and whatever dtc says."""
    fens = sample_fens()
    expected = [tool[0][f] for f in fens]
    underscored = tool[1]
    conn = http.client.HTTPConnection(server.host, server.port, timeout=FIRST_ANSWER)
    get(conn, "/standard?" + query(WON, "spaces"))
    sock = conn.sock
    answered = rejected = 0
    for fen, line in zip(fens, expected):
        for style, extra in [("spaces", ""), ("plus", "&dtc=mainline"), ("underscores", "&dtc=auxiliary")]:
            if style == "underscores" and "_" in fen:
                continue
            status, headers, body = get(conn, "/standard?" + query(fen, style) + extra)
            want = underscored[fen] if style == "underscores" else line
            with checking("/standard for %r written with %s" % (fen, style)):
                assert body.decode() == want, "%r, kpkprobe: %r" % (body, want)
                assert status == (400 if '"error"' in want else 200), status
                assert headers["content-type"] == "application/json", headers
                assert headers["access-control-allow-origin"] == "*", headers
                assert conn.sock is sock, "the connection was not kept alive"
        answered += '"error"' not in line
        rejected += '"error"' in line
    assert answered > 100 and rejected > 30, (answered, rejected)


def check_line(server):
    """/standard/line plays the first move of each list to mate: as many moves
    as the depth, the values counting down, mate at the end; empty for a
    draw and for a mated side."""
    fens = [WON, LOST, "8/8/8/8/8/4k3/4p3/2K5 b - - 0 1", "8/6k1/8/8/8/8/8/4K2R w K - 0 1", DRAWN, MATED]
    # kpkprobe's answers first: a connection left idle while another process
    # builds its tables would be closed by the server.
    answers = [json.loads(line) for line in probe_lines(KPKPROBE, ["--json"], fens)]
    conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
    for fen, answer in zip(fens, answers):
        with checking("/standard/line for %r" % fen):
            status, headers, body = get(conn, "/standard/line?" + query(fen, "plus"))
            assert status == 200 and headers["content-type"] == "application/json", (status, headers)
            assert headers["access-control-allow-origin"] == "*", headers
            result = json.loads(body)
            assert result["fen"] == fen, result
            line = result["line"]
            plies = abs(answer["dtm"]) if answer["dtm"] is not None else 0
            assert len(line) == plies, "%d moves for a depth of %d" % (len(line), plies)
            if plies:
                first = answer["moves"][0]
                assert (line[0]["uci"], line[0]["san"], line[0]["dtm"]) == (first["uci"], first["san"], first["dtm"])
                assert line[-1]["san"].endswith("#") and line[-1]["dtm"] == 0, line[-1]
            for i, step in enumerate(line):
                assert set(step) == {"uci", "san", "dtm", "dtz"}, step
                assert abs(step["dtm"]) == plies - 1 - i, step
                assert isinstance(step["dtz"], int), step


def check_map(server):
    """/standard/map gives kpkprobe --map's picture as 64 named cells."""
    # The last two with castling rights: a king that moves loses its own
    # (the defender's own rights need four men).
    fens = [WON, LOST, DRAWN, "8/8/8/8/8/4k3/4p3/2K5 b - - 0 1", "8/6k1/8/8/8/8/8/4K2R w K - 0 1"]
    if int(os.environ.get("KPK_SERVER_MEN", "4")) >= 4:
        fens.append("4k2r/8/8/8/8/8/8/4K2R w Kk - 0 1")
    # kpkprobe's maps first, as for the line.
    maps = [[MAP_WORDS.get(c, c) for c in probe_map(KPKPROBE, fen)] for fen in fens]
    conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
    for fen, want in zip(fens, maps):
        with checking("/standard/map for %r" % fen):
            status, headers, body = get(conn, "/standard/map?" + query(fen, "underscores"))
            assert status == 200 and headers["content-type"] == "application/json", (status, headers)
            result = json.loads(body)
            assert result["squares"] == want, "%s, kpkprobe: %s" % (result["squares"], want)
            assert result["side_to_move"] == ("white" if " w " in fen else "black"), result
            assert sum(cell == "illegal" for cell in result["squares"]) < 20, result["squares"]


def raw(server, data, read_until_close=True, timeout=10):
    """Sends bytes on a fresh connection and returns what comes back."""
    with socket.create_connection((server.host, server.port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
            if not read_until_close:
                break
        return b"".join(chunks)


def status_of(response):
    return int(response.split(b" ", 2)[1]) if response.startswith(b"HTTP/1.1 ") else None


def check_statuses(server):
    """Each endpoint and error: status, type, the CORS header, a JSON body."""
    fen = query(WON, "underscores")
    cases = [
        # method, path, status, content type
        ("GET", "/standard?" + fen, 200, "application/json"),
        ("GET", "/standard/line?" + fen, 200, "application/json"),
        ("GET", "/standard/mainline?" + fen, 200, "application/json"),
        ("GET", "/standard/map?" + fen, 200, "application/json"),
        ("GET", "/", 200, "text/html; charset=utf-8"),
        ("GET", "/?" + fen, 200, "text/html; charset=utf-8"),
        ("GET", "/standard", 400, "application/json"),
        ("GET", "/standard/line?fen=8/8/8/8/8/8/8/8_w_-_-_0_1", 400, "application/json"),
        ("GET", "/standard/map?fen=", 400, "application/json"),
        ("GET", "/standard/mainline", 400, "application/json"),
        ("GET", "/standard/", 404, "application/json"),
        ("GET", "/index.html", 404, "application/json"),
        ("GET", "/../../../../etc/passwd", 404, "application/json"),
        ("GET", "/%2e%2e/%2e%2e/etc/passwd", 404, "application/json"),
        ("GET", "/mainline?" + fen, 404, "application/json"),
        ("POST", "/standard?" + fen, 405, "application/json"),
        ("PUT", "/standard", 405, "application/json"),
        ("DELETE", "/", 405, "application/json"),
        ("PATCH", "/standard/map", 405, "application/json"),
        ("BREW", "/standard", 405, "application/json"),
    ]
    for method, path, status, kind in cases:
        with checking("%s %s" % (method, path)):
            conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
            got, headers, body = get(conn, path, method)
            assert got == status, got
            assert headers["content-type"] == kind, headers
            assert headers["access-control-allow-origin"] == "*", headers
            if kind == "application/json":
                parsed = json.loads(body)
                assert ("error" in parsed) == (status >= 400), parsed
            if status == 405:
                assert headers["allow"] == "GET, HEAD, OPTIONS", headers
            assert "accept-ranges" not in headers, headers
            if method == "GET":
                got, head_headers, head_body = get(conn, path, "HEAD")
                assert got == status and head_body == b"", (got, head_body)
                assert head_headers["content-length"] == str(len(body)), head_headers


def check_with_curl(server):
    """curl, the client scripts use, on each endpoint: status and headers,
    and one connection kept alive for several requests."""
    curl = shutil.which("curl")
    if not curl:
        print("no curl installed: its checks are skipped")
        return
    fen = query(WON, "plus")
    cases = [("GET", "/standard?" + fen, 200), ("GET", "/standard/line?" + fen, 200),
             ("GET", "/standard/map?" + fen, 200), ("GET", "/", 200), ("HEAD", "/standard?" + fen, 200),
             ("GET", "/standard?fen=8/8/8/8/8/8/8/8", 400), ("GET", "/nope", 404), ("POST", "/standard", 405)]
    for method, path, status in cases:
        with checking("curl %s %s" % (method, path)):
            head = ["--head"] if method == "HEAD" else ["-X", method]
            r = subprocess.run([curl, "-sS", *head, "-D", "-", "-o", os.devnull, server.url[:-1] + path],
                               capture_output=True, text=True, timeout=30)
            lines = r.stdout.splitlines()
            assert lines[0].startswith("HTTP/1.1 %d " % status), r.stdout + r.stderr
            assert "Access-Control-Allow-Origin: *" in lines, lines
            assert any(l.startswith("Content-Type: " + ("text/html" if path == "/" else "application/json"))
                       for l in lines), lines
    with checking("curl asking three times over one connection"):
        url = server.url + "standard?" + fen
        r = subprocess.run([curl, "-sS", "-o", os.devnull, "-o", os.devnull, "-o", os.devnull,
                            "-w", "%{http_code} %{num_connects}\\n", url, url, url],
                           capture_output=True, text=True, timeout=30)
        assert r.stdout.split("\n")[:3] == ["200 1", "200 0", "200 0"], r.stdout + r.stderr


def check_limits(server):
    """Heads over the limits, bodies that are never read, requests that are
    not HTTP: each answered with its status and a JSON body."""
    path = b"/standard?fen=" + query(WON, "underscores").encode()[4:]
    cases = [
        ("a request line of 5,000 bytes", b"GET /standard?fen=" + b"8" * 5000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
        # Beyond the head's limit before the line ends: the head is too large.
        ("a request line of 20,000 bytes and no end",  b"GET /" + b"a" * 20000, 431),
        ("headers of 9,000 bytes", b"GET / HTTP/1.1\r\n" + b"X-Pad: " + b"p" * 9000 + b"\r\n\r\n", 431),
        ("many small headers", b"GET / HTTP/1.1\r\n" + b"X-A: b\r\n" * 2000 + b"\r\n", 431),
        ("not HTTP", b"HELLO THERE\r\n\r\n", 400),
        ("a target that is not a URI", b"GET /standard?fen=a|b HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        # No body is read: one announced gets 413 at once, even of 100 MB
        # and never sent, and no 100 Continue invites it.
        ("a POST announcing a large body",
         b"POST /standard HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nabc", 413),
        ("a GET with a body", b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413),
        ("a body to follow after 100 Continue",
         b"PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", 413),
        ("a chunked body", b"POST /standard HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413),
        # What Beast refuses as it reads the head: each at once, not after
        # a deadline.
        ("bare line feeds", b"GET " + path + b" HTTP/1.1\nHost: x\n\n", 400),
        ("a negative Content-Length", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400),
        ("a Content-Length beyond 64 bits",
         b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400),
        ("two Content-Lengths", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 1\r\n\r\n", 400),
    ]
    for name, data, status in cases:
        with checking(name):
            response = raw(server, data)
            assert status_of(response) == status, response[:200]
            head, _, body = response.partition(b"\r\n\r\n")
            assert b"\r\nAccess-Control-Allow-Origin: *\r\n" in head, head
            assert b"\r\nContent-Type: application/json\r\n" in head, head
            # The connection closes after the answer: no second answer, and a
            # request with a body never has its body read as the next request.
            assert response.count(b"HTTP/1.1 ") == 1, response[:300]
            json.loads(body)
    with checking("two requests sent at once on one connection"):
        one = b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n"
        response = raw(server, one + one + b"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert [status_of(b"HTTP/1.1 " + part) for part in response.split(b"HTTP/1.1 ")[1:]] == [200, 200, 404], response


def check_target_lengths(server):
    """A target of exactly the longest length allowed is answered; one byte
    more gets 414. A FEN ending in a carriage return is that FEN."""
    spaced, underscored = probe_lines(KPKPROBE, ["--json"], [WON, WON.replace(" ", "_")])
    fen_part = "/standard?" + query(WON, "spaces")
    for extra, status in [(0, 200), (1, 414)]:
        pad = "&pad=" + "x" * (TARGET_LIMIT - len(fen_part) - len("&pad=") + extra)
        target = fen_part + pad
        with checking("a target of %d bytes" % len(target)):
            response = raw(server, b"GET " + target.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            assert status_of(response) == status, response[:200]
            if status == 200:
                assert response.partition(b"\r\n\r\n")[2].decode() == spaced, response[-300:]
    with checking("a fen parameter ending in a carriage return"):
        conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
        status, _, body = get(conn, "/standard?fen=" + urllib.parse.quote(WON + "\r", safe="/"))
        assert status == 200 and body.decode() == spaced, (status, body[:200])
        status, _, body = get(conn, "/standard?fen=" + urllib.parse.quote(WON.replace(" ", "_") + "\r", safe="/_"))
        assert status == 200 and body.decode() == underscored, (status, body[:200])


def check_options(server):
    """OPTIONS: a CORS preflight is answered with what it may do; a plain
    OPTIONS with what is allowed."""
    with checking("a CORS preflight"):
        conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
        status, headers, body = get(conn, "/standard?" + query(WON, "plus"), "OPTIONS", {
            "Origin": "https://example.org", "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "x-requested-with"})
        assert status == 204 and body == b"", (status, body)
        assert headers["access-control-allow-origin"] == "*", headers
        assert "GET" in headers["access-control-allow-methods"].split(", "), headers
        assert headers["access-control-allow-headers"] == "x-requested-with", headers
        assert "content-length" not in headers, headers
        # The connection stays open for the request itself.
        assert get(conn, "/standard?" + query(WON, "plus"))[0] == 200
    with checking("a plain OPTIONS"):
        status, headers, _ = get(conn, "/standard/mainline", "OPTIONS")
        assert status == 204 and headers["allow"] == "GET, HEAD, OPTIONS", headers
        assert "access-control-allow-methods" not in headers, headers
    with checking("OPTIONS of an unknown path"):
        assert get(conn, "/nope", "OPTIONS")[0] == 404


def check_ranges(server):
    """Ranges are not served: a Range header gets the whole answer, and no
    answer offers ranges."""
    conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
    for method in ["GET", "HEAD"]:
        with checking("%s with a Range header" % method):
            status, headers, body = get(conn, "/standard?" + query(WON, "plus"), method, {"Range": "bytes=0-9"})
            assert status == 200 and "accept-ranges" not in headers and "content-range" not in headers, headers
            assert method == "HEAD" or len(body) == int(headers["content-length"]) > 10, headers


def check_mainline(server):
    """/standard/mainline as Lichess gives it: best play by DTZ up to the next
    zeroing move or mate, each step's dtz that of the side then to move, the
    position's dtz and the winner; empty for a draw."""
    fens = [WON, LOST, "8/8/8/8/8/4k3/4p3/2K5 b - - 0 1", "8/6k1/8/8/8/8/8/4K2R w K - 0 1",
            "8/8/8/8/8/8/2k5/K1R5 b - - 0 1", DRAWN, MATED, "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"]
    answers = [json.loads(line) for line in probe_lines(KPKPROBE, ["--json"], fens)]
    conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
    for fen, answer in zip(fens, answers):
        with checking("/standard/mainline for %r" % fen):
            status, headers, body = get(conn, "/standard/mainline?" + query(fen, "underscores"))
            assert status == 200 and headers["content-type"] == "application/json", (status, headers)
            result = json.loads(body)
            assert list(result) == ["fen", "mainline", "winner", "dtz", "precise_dtz"], result
            assert result["dtz"] == result["precise_dtz"] == answer["dtz"], (result, answer["dtz"])
            mover = fen.split()[1]
            other = "b" if mover == "w" else "w"
            winner = {"win": mover, "loss": other, "draw": None}[answer["category"]]
            assert result["winner"] == winner, result
            line = result["mainline"]
            assert len(line) == abs(answer["dtz"]), "%d moves for a DTZ of %d" % (len(line), answer["dtz"])
            if line:
                first = next(m for m in answer["moves"] if m["uci"] == line[0]["uci"])
                assert first["category"] != answer["category"] or answer["category"] == "draw", first
                assert line[0]["dtz"] == first["dtz"] and line[0]["san"] == first["san"], (line[0], first)
            for i, step in enumerate(line):
                assert list(step) == ["uci", "san", "dtz"], step
                if i + 1 < len(line):
                    # The plies to zeroing count down, the sides alternating.
                    assert abs(step["dtz"]) == abs(answer["dtz"]) - 1 - i, (i, step)
                    loser_to_move = (i % 2 == 0) == (answer["dtz"] > 0)
                    assert (step["dtz"] < 0) == loser_to_move, (i, step)


def slow_client(server, result):
    """Sends a request one byte a second until the server answers, which it
    does with 408 long before the request is complete."""
    request = b"GET /standard?fen=8/8/8/1k6/8/8/K5P1/8_w_-_-_0_1 HTTP/1.1\r\nHost: localhost\r\n\r\n"
    result["sent"] = 0
    with socket.create_connection((server.host, server.port), timeout=60) as s:
        for byte in request:
            try:
                s.sendall(bytes([byte]))
            except OSError:
                break
            result["sent"] += 1
            if select.select([s], [], [], 1.0)[0]:
                result["answer"] = s.recv(65536)
                break
    result["done"] = True


def idle_client(server, result):
    """Connects and sends nothing: the server closes the connection."""
    with socket.create_connection((server.host, server.port), timeout=60) as s:
        result["answer"] = s.recv(65536)


def check_many_clients(server, tool, clients=64, requests=25):
    """Many clients at once, each asking over one kept-alive connection, all
    answered right."""
    fens = [f for f in sample_fens()[:200]]
    expected = tool[0]
    failures = []

    def client(n):
        try:
            conn = http.client.HTTPConnection(server.host, server.port, timeout=30)
            sock = None
            for i in range(requests):
                fen = fens[(n * requests + i) % len(fens)]
                status, headers, body = get(conn, "/standard?" + query(fen, "spaces"))
                if body.decode() != expected[fen] or headers["access-control-allow-origin"] != "*":
                    failures.append("client %d: %r for %r" % (n, body[:100], fen))
                if sock is not None and conn.sock is not sock:
                    failures.append("client %d: the connection was not kept alive" % n)
                sock = conn.sock
        except Exception as e:  # noqa: BLE001, a failure of any kind is reported
            failures.append("client %d: %r" % (n, e))

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        fail("%d parallel keep-alive clients: %s" % (clients, "; ".join(failures[:5])))


def descriptor_limit(soft, hard):
    """Sets the server's limit of open descriptors before it starts."""
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def check_descriptors():
    """The server raises its limit of open descriptors to what the system
    allows, and holds as many connections as that limit leaves room for:
    the rest get 503 at once, the server goes on, and once they go it
    answers again."""
    with Server(KPKPROBE, preexec=descriptor_limit(256, 1024)) as server, checking("the raised limit"):
        limits = open("/proc/%d/limits" % server.process.pid).read()
        line = next(l for l in limits.splitlines() if l.startswith("Max open files"))
        assert line.split()[3:5] == ["1024", "1024"], line
        server.stop()
    hard = 128
    with Server(KPKPROBE, preexec=descriptor_limit(hard, hard)) as server:
        sockets = []
        for _ in range(hard + 40):
            s = socket.create_connection((server.host, server.port), timeout=10)
            s.sendall(b"GET /standard HTTP/1.1\r\n")  # a head begun, never ended
            sockets.append(s)
        refused = 0
        for s in sockets:
            readable, _, _ = select.select([s], [], [], 0.5)
            if readable:
                refused += status_of(s.recv(65536)) == 503
        with checking("the connections beyond the room the descriptors leave"):
            assert 40 <= refused < len(sockets), "%d of %d refused" % (refused, len(sockets))
            assert server.process.poll() is None, "the server stopped"
        with checking("an answer while the room is full"):
            s = socket.create_connection((server.host, server.port), timeout=10)
            s.sendall(b"GET /standard HTTP/1.1\r\nHost: x\r\n\r\n")
            assert status_of(s.recv(65536)) == 503
            s.close()
        for s in sockets:
            s.close()
        with checking("an answer after the crowd has gone"):
            for attempt in range(50):
                conn = http.client.HTTPConnection(server.host, server.port, timeout=FIRST_ANSWER)
                if get(conn, "/standard?" + query(WON, "spaces"))[0] == 200:
                    break
                threading.Event().wait(0.1)  # the server sees the closes a moment later
            else:
                assert False, "refused still"
        with checking("the server's exit"):
            assert server.stop() == 0


def check_signals():
    """SIGTERM and SIGINT stop the server: exit status 0, open connections
    closed."""
    for sig in [signal.SIGTERM, signal.SIGINT]:
        with Server(KPKPROBE) as server, checking("stopping with %s" % sig.name):
            conn = http.client.HTTPConnection(server.host, server.port, timeout=FIRST_ANSWER)
            assert get(conn, "/standard?" + query(WON, "spaces"))[0] == 200
            assert server.stop(sig) == 0, "exit status"
            assert conn.sock.recv(1) == b"", "the kept-alive connection is still open"
            assert server.process.stderr.read() == "", "the server complained"


def check_command_line():
    """Addresses that are not, and a port already taken."""
    with Server(KPKPROBE) as taken:
        cases = [("8080x", 2, "takes [ADDRESS:]PORT"), ("127.0.0.1:70000", 2, "takes [ADDRESS:]PORT"),
                 ("[::1", 2, "takes [ADDRESS:]PORT"), (":80", 2, "takes [ADDRESS:]PORT"),
                 ("127.0.0.1:%d" % taken.port,
                  1, "kpkprobe: cannot listen on 127.0.0.1:%d: Address already in use" % taken.port),
                 ("no.such.host.invalid:0", 1,
                  "kpkprobe: cannot listen on no.such.host.invalid:0: cannot find the address of no.such.host.invalid"),
                 # An address of another machine (one kept for documentation).
                 ("192.0.2.1:0", 1, "kpkprobe: cannot listen on 192.0.2.1:0: 192.0.2.1 is not an address of this machine")]
        for address, status, message in cases:
            with checking("--serve %s" % address):
                r = subprocess.run([KPKPROBE, "--serve", address], capture_output=True, text=True, timeout=30)
                assert r.returncode == status and message in r.stderr, (r.returncode, r.stderr)
        for args, message in [(["--serve", "0", WON], "takes no FEN"), (["--json", "--serve", "0"], "takes no FEN"),
                              (["--serve"], "needs [ADDRESS:]PORT"), (["--serve=0", "--serve=0"], "given twice"),
                              (["--serve=0", "--threads=x"], "--threads takes a whole number")]:
            with checking("kpkprobe %s" % " ".join(args)):
                r = subprocess.run([KPKPROBE, *args], capture_output=True, text=True, timeout=30)
                assert r.returncode == 2 and message in r.stderr, (r.returncode, r.stderr)
        taken.stop()
    # Every address: the address to visit is this machine's loopback, and
    # the next line says that every address listens.
    for address, loopback, every in [("0.0.0.0:0", "127.0.0.1", "every IPv4 address"),
                                     ("[::]:0", "[::1]", "every address")]:
        with Server(KPKPROBE, address, options=["--threads=2"]) as server, checking("--serve=%s" % address):
            assert server.host == loopback, server.url
            note = server.process.stdout.readline()
            assert note == "kpkprobe: listening on %s of this machine\n" % every, note
            conn = http.client.HTTPConnection(server.host.strip("[]"), server.port, timeout=FIRST_ANSWER)
            assert get(conn, "/standard?" + query(WON, "spaces"))[0] == 200
            assert server.stop() == 0


def main():
    # kpkprobe's answers before the server's connections open: one left
    # idle while another process builds its tables would be closed.
    tool = tool_answers()
    with Server(KPKPROBE) as server:
        # The first question about an ending builds its tables; asked first,
        # so that the answer below is a lookup.
        warm = http.client.HTTPConnection(server.host, server.port, timeout=FIRST_ANSWER)
        assert get(warm, "/standard?" + query(WON, "spaces"))[0] == 200
        warm.close()
        slow, idle = {}, {}
        background = [threading.Thread(target=slow_client, args=(server, slow)),
                      threading.Thread(target=idle_client, args=(server, idle))]
        for t in background:
            t.start()
        while slow.get("sent", 0) < 3:
            threading.Event().wait(0.1)
        with checking("an answer while a slow client sends its request"):
            conn = http.client.HTTPConnection(server.host, server.port, timeout=10)
            assert get(conn, "/standard?" + query(WON, "spaces"))[0] == 200
            assert not slow.get("done"), slow
        check_same_as_tool(server, tool)
        check_line(server)
        check_map(server)
        check_mainline(server)
        check_statuses(server)
        check_options(server)
        check_ranges(server)
        check_with_curl(server)
        check_limits(server)
        check_target_lengths(server)
        check_many_clients(server, tool)
        for t in background:
            t.join()
        with checking("a client sending one byte a second"):
            assert status_of(slow.get("answer", b"")) == 408, slow
            assert slow["sent"] < 40, slow
        with checking("a client sending nothing"):
            assert idle["answer"] == b"", idle
        with checking("the server's own exit"):
            assert server.stop() == 0
    check_descriptors()
    check_signals()
    check_command_line()
    print("kpkprobe --serve: all checks passed")


main()
