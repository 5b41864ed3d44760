"""Writes /standard paths for four-man positions of many endings, pawns of
both colours among them, each answered by the server at URL (no rejected
ones), in random order: the load for bench.sh.

    python3 positions.py URL COUNT > paths
"""

import http.client
import random
import sys
import urllib.parse

url, count = sys.argv[1], int(sys.argv[2])
host, port = urllib.parse.urlsplit(url).hostname, urllib.parse.urlsplit(url).port
rng = random.Random(18)
# White's men and Black's besides the kings.
endings = ["QR", "Qr", "Rr", "RB", "RN", "Rb", "Rn", "BN", "Bn", "Nn", "PN", "Pp", "QP", "Qp", "RP", "Rp", "PP", "Bp"]
conn = http.client.HTTPConnection(host, port, timeout=60)
written = 0
while written < count:
    men = "Kk" + rng.choice(endings)
    board = ["1"] * 64
    for man, s in zip(men, rng.sample(range(64), len(men))):
        board[s] = man
    ranks = ["".join(board[r * 8:r * 8 + 8]) for r in range(7, -1, -1)]
    for digits in ["11111111", "1111111", "111111", "11111", "1111", "111", "11"]:
        ranks = [r.replace(digits, str(len(digits))) for r in ranks]
    path = "/standard?fen=" + urllib.parse.quote("/".join(ranks) + "_" + rng.choice("wb") + "_-_-_0_1", safe="/_")
    conn.request("GET", path)
    response = conn.getresponse()
    response.read()
    if response.status == 200:
        print(path)
        written += 1
