"""kpkprobe --serve while tables are built: SIGINT and SIGTERM during a build
end the server at once, not when the build is done; --prepare builds every
table before the port opens (and a signal stops that too); tables that do
not fit in the memory the process may have get 503 with a JSON error, and
the server stays up and answers what fits.

    python3 builds_test.py PATH_TO_KPKPROBE
"""

import http.client
import json
import os
import resource
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

from serving import Server, checking, fail, probe_lines

KPKPROBE = sys.argv[1]
THREE_MEN = "8/8/8/5k2/8/8/1Q6/K7 w - - 0 1"
# Pawns of both colours: its build needs fifteen other four-man endings, the
# longest build there is; on one thread it lasts seconds however quick the
# machine.
PAWNS = "8/8/8/Pp6/8/8/2k5/K7 w - - 0 1"
ONE_THREAD = "--threads=1"
# Longer than a stopped build may take to give up, far shorter than a build.
STOP_BOUND = 5
# An address space the three-man tables fit in, and the pawn endings' not.
SMALL_MEMORY = 200 << 20


def path_of(fen):
    return "/standard?fen=" + urllib.parse.quote(fen.replace(" ", "_"), safe="/_")


def ask(server, fen, timeout=600):
    conn = http.client.HTTPConnection(server.host, server.port, timeout=timeout)
    conn.request("GET", path_of(fen))
    response = conn.getresponse()
    return response.status, response.getheader("Content-Type"), response.read()


def check_stop_during_build():
    for sig in [signal.SIGINT, signal.SIGTERM]:
        with Server(KPKPROBE, options=[ONE_THREAD]) as server, checking("%s while a cold ending builds" % sig.name):
            assert ask(server, THREE_MEN)[0] == 200
            waiting = {}

            def cold():
                try:
                    waiting["answer"] = ask(server, PAWNS)
                except (ConnectionError, http.client.HTTPException) as e:
                    waiting["closed"] = repr(e)

            client = threading.Thread(target=cold)
            client.start()
            time.sleep(0.3)  # the build is under way
            assert "answer" not in waiting, "built before the signal: nothing to stop"
            try:
                assert server.stop(sig, timeout=STOP_BOUND) == 0, "exit status"
            except subprocess.TimeoutExpired:
                assert False, "still running %d s after the signal" % STOP_BOUND
            client.join(STOP_BOUND)
            assert not client.is_alive(), "the waiting client is still waiting"
            assert server.process.stderr.read() == "", "the server complained"


def check_prepare():
    """--prepare: every table before the port opens; a signal meanwhile ends
    it without serving."""
    with checking("a signal during --prepare"):
        # On one thread, so that a quick machine is still preparing a
        # second later (every table takes seconds, where every core takes
        # less than one).
        process = subprocess.Popen([KPKPROBE, "--serve=127.0.0.1:0", "--prepare", ONE_THREAD],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1)
        assert process.poll() is None, process.stderr.read()
        process.send_signal(signal.SIGTERM)
        try:
            assert process.wait(STOP_BOUND) == 0
        except subprocess.TimeoutExpired:
            process.kill()
            assert False, "still building %d s after the signal" % STOP_BOUND
        out, err = process.stdout.read(), process.stderr.read()
        assert out == "" and err == "", "it served, or complained: %r %r" % (out, err)
    if os.environ.get("KPK_SERVER_MEN") == "3":
        return  # every table is beyond what the sanitizer builds run
    want = probe_lines(KPKPROBE, ["--json"], [PAWNS.replace(" ", "_")])[0]
    with Server(KPKPROBE, options=["--prepare"]) as server, checking("answers after --prepare"):
        status, _, body = ask(server, PAWNS, timeout=60)
        assert status == 200 and body.decode() == want, (status, body[:200])
        assert server.stop() == 0


def memory_limit():
    resource.setrlimit(resource.RLIMIT_AS, (SMALL_MEMORY, SMALL_MEMORY))


def check_out_of_memory():
    with Server(KPKPROBE, options=["--threads=2"], preexec=memory_limit) as server:
        with checking("three men under a small memory limit"):
            assert ask(server, THREE_MEN)[0] == 200
        for attempt in range(2):
            with checking("tables beyond the memory limit, asked %s" % ("again" if attempt else "once")):
                status, kind, body = ask(server, PAWNS)
                assert status == 503 and kind == "application/json", (status, kind, body)
                error = json.loads(body)["error"]
                assert error.startswith("cannot build the tables for K") and error.endswith(": out of memory"), error
        with checking("the server after the failed builds"):
            assert ask(server, THREE_MEN)[0] == 200
            assert server.process.poll() is None
            assert server.stop() == 0
    with checking("--prepare beyond the memory limit"):
        r = subprocess.run([KPKPROBE, "--serve=127.0.0.1:0", "--prepare", "--threads=2"], capture_output=True,
                           text=True, timeout=600, preexec_fn=memory_limit)
        assert r.returncode == 1 and r.stdout == "", (r.returncode, r.stdout)
        assert r.stderr.startswith("kpkprobe: cannot build the tables for K"), r.stderr
        assert r.stderr.endswith(": out of memory\n"), r.stderr


def main():
    check_stop_during_build()
    check_prepare()
    check_out_of_memory()
    print("kpkprobe --serve while tables are built: all checks passed")


main()
