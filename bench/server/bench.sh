#!/usr/bin/env bash
# kpkprobe --serve under load: wrk over keep-alive connections, each request
# a /standard answer with its full move list for the next of 10,000
# four-man positions of eighteen endings. The server builds every table
# before its port opens (--prepare). Prints wrk's report (throughput,
# latency percentiles) for each round and the server's resident memory
# after it.
#
#   bash bench/server/bench.sh [KPKPROBE] [ROUNDS] [SECONDS] [CONNECTIONS] [THREADS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kpkprobe=${1:-$here/../../build/kpkprobe}
rounds=${2:-1}
seconds=${3:-30}
connections=${4:-64}
threads=${5:-4}
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

"$kpkprobe" --serve 127.0.0.1:0 --prepare > "$work/address" &
server=$!
until grep -q serving "$work/address" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || { echo "the server ended" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's#^kpkprobe: serving \(.*\)/$#\1#p' "$work/address")
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server/status"; }
python3 "$here/positions.py" "$url" 10000 > "$work/paths"
echo "server $url, every table built, resident memory at the start: $(rss)"
for round in $(seq "$rounds"); do
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency -s "$here/paths.lua" "$url" -- "$work/paths"
  echo "round $round: resident memory $(rss)"
done
