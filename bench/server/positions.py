"""Writes /standard paths for positions of every ending, each answered by
kpkprobe (no rejected ones), in random order: the load for bench.sh.

    python3 positions.py KPKPROBE COUNT > paths
"""

import json
import random
import subprocess
import sys
import urllib.parse

kpkprobe, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(18)
endings = ["", "P", "N", "B", "R", "Q", "p", "n", "b", "r", "q", "PN", "Qr", "Pp", "RB", "QP"]
fens = []
for _ in range(count * 3):
    men = "Kk" + rng.choice(endings)
    board = ["1"] * 64
    for man, s in zip(men, rng.sample(range(64), len(men))):
        board[s] = man
    ranks = ["".join(board[r * 8:r * 8 + 8]) for r in range(7, -1, -1)]
    for digits in ["11111111", "1111111", "111111", "11111", "1111", "111", "11"]:
        ranks = [r.replace(digits, str(len(digits))) for r in ranks]
    fens.append("/".join(ranks) + " " + rng.choice("wb") + " - - 0 1")
answers = subprocess.run([kpkprobe, "--json"], input="\n".join(fens) + "\n", capture_output=True,
                         text=True).stdout.splitlines()
answered = [f for f, a in zip(fens, answers) if "error" not in json.loads(a)]
for fen in answered[:count]:
    print("/standard?fen=" + urllib.parse.quote(fen.replace(" ", "_"), safe="/_"))
