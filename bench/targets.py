"""Every speed target of the tables in one run: each figure measured beside
its yardstick where it has one, printed as one table with the machine's
cores and load average.

    python3 bench/targets.py [BUILD] [--cpu N] [--quick]

BUILD is the build folder (default: build beside bench/), a Release build
with the benchmarks. The one-core lines run on CPU N (default: the last CPU
this process may use), pinned as taskset pins them. --quick takes one run
of each, to see that everything runs; the figures then mean little.

Cold means a fresh process: nothing is kept between runs (kpkprobe keeps
no table on disk unless asked). A program the build lacks is named and its
line skipped. The whole run takes about two minutes.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# One position of each kind, answered by kpkprobe with its FEN argument.
FEN_KQVKR = "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1"
FEN_KPVKP = "8/8/8/Pp6/8/8/2k5/K7 w - - 0 1"
FEN_KPK = "8/8/8/8/4k3/8/4P3/4K3 w - - 0 1"


class Skip(Exception):
    """A line that cannot be measured, and why."""


class Row:
    def __init__(self, what, target):
        self.what, self.target = what, target
        self.measured = self.baseline = self.ratio = self.verdict = ""


def seconds(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms"
    if s >= 1e-6:
        return f"{s * 1e6:.1f} µs"
    return f"{s * 1e9:.2f} ns"


def verdict(ok):
    return "met" if ok else "missed"


def program(build, path):
    full = os.path.join(build, path)
    if not os.access(full, os.X_OK):
        raise Skip(f"{path} not built")
    return full


def note(text):
    print(f"  ... {text}", file=sys.stderr, flush=True)


def run_cold(argv, cpu=None):
    """One fresh process of argv, its output to /dev/null, on one CPU if
    given: its wall time (seconds) and peak resident memory (bytes)."""
    before = os.sched_getaffinity(0)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    try:
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        if cpu is not None:
            os.sched_setaffinity(0, before)
    if os.waitstatus_to_exitcode(status) != 0:
        raise Skip(f"{os.path.basename(argv[0])} failed (status {os.waitstatus_to_exitcode(status)})")
    return wall, usage.ru_maxrss * 1024


def output_of(argv, timeout=600):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    if done.returncode != 0:
        last = done.stderr.strip().splitlines()[-1:]
        raise Skip(f"{os.path.basename(argv[0])} failed (status {done.returncode})"
                   + (f": {last[0]}" if last else ""))
    return done.stdout


def number(text, pattern):
    """The number that the group of pattern matches first in text."""
    found = re.search(pattern, text)
    if not found:
        raise Skip(f"no {pattern!r} in the program's output")
    return float(found.group(1))


def google_benchmark(argv, names, counter, repetitions):
    """The median over repetitions of counter (seconds) of each benchmark
    named, the repetitions interleaved at random."""
    out = output_of(argv + ["--benchmark_filter=^(" + "|".join(names) + ")$",
                            f"--benchmark_repetitions={repetitions}",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_format=json"])
    values = {name: [] for name in names}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration" and b.get("run_name", b["name"]) in values:
            values[b.get("run_name", b["name"])].append(b[counter])
    for name, v in values.items():
        if not v:
            raise Skip(f"{os.path.basename(argv[0])} ran no {name}")
    return {name: statistics.median(v) for name, v in values.items()}


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    args = [a for a in args if a != "--quick"]
    cpu = None
    if "--cpu" in args:
        at = args.index("--cpu")
        if at + 1 == len(args) or not args[at + 1].isdigit():
            print("targets.py: --cpu takes a CPU number", file=sys.stderr)
            return 2
        cpu = int(args[at + 1])
        del args[at:at + 2]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        print("usage: python3 bench/targets.py [BUILD] [--cpu N] [--quick]", file=sys.stderr)
        return 2
    build = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "build"))
    if not os.path.isdir(build):
        print(f"targets.py: no build folder {build}", file=sys.stderr)
        return 2
    allowed = sorted(os.sched_getaffinity(0))
    if cpu is None:
        cpu = allowed[-1]
    elif cpu not in allowed:
        print(f"targets.py: CPU {cpu} is not one this process may use ({allowed})", file=sys.stderr)
        return 2
    runs = (lambda n: 1) if quick else (lambda n: n)

    load_before = os.getloadavg()
    started = time.perf_counter()
    rows = []

    # One line of the table; measure fills it in and may return lines of
    # figures measured with it, shown below it.
    def line(what, target, measure):
        row = Row(what, target)
        note(what)
        more = []
        try:
            more = measure(row) or []
        except (Skip, OSError, subprocess.TimeoutExpired, ValueError, KeyError) as why:
            row.measured, row.verdict = f"skipped: {why}", "-"
        rows.append(row)
        rows.extend(more)

    def every_table(threads, n):
        def measure(row):
            exe = program(build, "bench/dtm/kpk_dtm_first_use")
            times = [number(output_of([exe, str(threads)]), r": ([0-9.]+) s") for _ in range(runs(n))]
            t = statistics.median(times)
            row.measured = seconds(t) + (f" (median of {len(times)})" if len(times) > 1 else "")
            row.verdict = verdict(t < (1 if threads == 0 else 10))
        return measure

    line("every table from nothing, every core (kpk_dtm_first_use 0)", "< 1 s",
         every_table(0, 3))
    line("every table from nothing, one thread (kpk_dtm_first_use 1)", "< 10 s",
         every_table(1, 1))

    def cold_probe(fen, on_cpu, n, limit, memory=False):
        def measure(row):
            exe = program(build, "kpkprobe")
            results = [run_cold([exe, fen], on_cpu) for _ in range(runs(n))]
            t = statistics.median(r[0] for r in results)
            row.measured = seconds(t) + (f" (median of {len(results)})" if len(results) > 1 else "")
            if memory:
                row.measured += f", peak RSS {max(r[1] for r in results) / 2**20:.0f} MB"
            if limit is not None:
                row.verdict = verdict(t < limit)
        return measure

    one = f"one core (CPU {cpu})"
    line(f"kpkprobe KQvKR cold, {one}", "< 150 ms", cold_probe(FEN_KQVKR, cpu, 5, 0.150, True))
    line("  the same, every core", "", cold_probe(FEN_KQVKR, None, 5, None, True))
    line("kpkprobe KPvKP cold, every core", "< 0.5 s", cold_probe(FEN_KPVKP, None, 3, 0.5, True))
    line(f"  the same, {one}", "< 2 s", cold_probe(FEN_KPVKP, cpu, 2, 2.0, True))

    def kpk_beside_two_files(row):
        exe = program(build, "kpkprobe")
        two = program(build, "bench/write_two_files")
        n = runs(50)
        here = os.getcwd()
        with tempfile.TemporaryDirectory(prefix="kpk-targets-") as folder:
            os.chdir(folder)  # where write_two_files writes
            try:
                for _ in range(0 if quick else 5):  # warm the page cache and the loader
                    run_cold([exe, FEN_KPK])
                    run_cold([two])
                probe, files = [], []
                for _ in range(n):
                    probe.append(run_cold([exe, FEN_KPK])[0])
                    files.append(run_cold([two])[0])
            finally:
                os.chdir(here)
        p, f = statistics.median(probe), statistics.median(files)
        row.measured = f"{seconds(p)} (median of {n})"
        row.baseline = f"{seconds(f)} write_two_files"
        row.ratio = f"{p / f:.2f}x"
        row.verdict = verdict(p / f <= 3)

    line("kpkprobe KPK cold, every core, beside a process writing two small files", "<= 3x",
         kpk_beside_two_files)

    def kpk_json(row):
        exe = program(build, "bench/tool/kpkprobe_bench")
        out = output_of([exe, "--runs", str(runs(3))])
        rate = number(out, r"positions a second: ([0-9.]+) \(wall\)")
        row.measured = f"{rate / 1e6:.2f} million/s"
        row.verdict = verdict(rate >= 1e6)

    line("kpkprobe --json, the 662,704 KPK positions, whole runs (kpkprobe_bench)", ">= 1 million/s", kpk_json)

    def four_json(row):
        exe = program(build, "bench/tool/kpkprobe_four_bench")
        out = output_of([exe, "--runs", str(runs(3))])
        per = number(out, r"the difference, .*, ([0-9.]+) ns a position")
        in_process = number(out, r"in process, one thread: answer .*\(([0-9.]+) ns a position")
        if per <= 0:
            raise Skip("the whole run took no longer than the run of 1000 positions")
        row.measured = f"{1e9 / per:,.0f}/s"
        row.verdict = verdict(1e9 / per >= 5e5)
        same = Row("  the same answers and JSON in process, one thread", "")
        same.measured = f"{1e9 / in_process:,.0f}/s"
        return [same]

    line("kpkprobe --json, a million four-man positions of every ending, tables built (kpkprobe_four_bench)",
         ">= 500,000/s", four_json)

    reps = runs(5)

    def lookup(row):
        exe = program(build, "bench/dtm/kpk_dtm_bench")
        m = google_benchmark([exe], ["ProbeStored", "ProbeStoredPawnEnding", "FirstLookup", "FirstLookupPawnEnding",
                                     "KpkProbe"], "per lookup", reps)
        row.measured = f"{seconds(m['ProbeStored'])} probeStored"
        row.baseline = f"{seconds(m['FirstLookup'])} version 1's lookup"
        row.ratio = f"{m['ProbeStored'] / m['FirstLookup']:.2f}x"
        row.verdict = verdict(m["ProbeStored"] <= 2 * m["FirstLookup"])
        pawn = Row("  the same on KPK positions", "")
        pawn.measured = seconds(m["ProbeStoredPawnEnding"])
        pawn.baseline = f"{seconds(m['FirstLookupPawnEnding'])} version 1's lookup"
        pawn.ratio = f"{m['ProbeStoredPawnEnding'] / m['FirstLookupPawnEnding']:.2f}x"
        scale = Row("  the bitbase probe on those KPK positions, for scale", "")
        scale.measured = f"{seconds(m['KpkProbe'])} kpkProbe"
        return [pawn, scale]

    line("a lookup within one built ending: probeStored, random three-man positions, beside version 1's "
         "three-man lookup (kpk_dtm_bench)", "<= 2x", lookup)

    def engine(row):
        exe = program(build, "bench/engine/kpk_engine_bench")
        m = google_benchmark([exe], ["EngineProbeMany", "EngineProbe", "ProbeStored", "RandomByteRead",
                                     "DependentByteRead"], "per probe", reps)
        read = f"{seconds(m['RandomByteRead'])} random byte read"
        row.measured = f"{seconds(m['EngineProbeMany'])} probeMany"
        row.baseline = read
        row.ratio = f"{m['EngineProbeMany'] / m['RandomByteRead']:.2f}x"
        row.verdict = verdict(m["EngineProbeMany"] <= 6 * m["RandomByteRead"])
        single = Row("  probeBitboards, one position a call, the same positions", "")
        single.measured = f"{seconds(m['EngineProbe'])} probeBitboards"
        single.baseline = read
        single.ratio = f"{m['EngineProbe'] / m['RandomByteRead']:.2f}x"
        four_men = Row("  probeStored, the same positions", "")
        four_men.measured = seconds(m["ProbeStored"])
        four_men.baseline = read
        four_men.ratio = f"{m['ProbeStored'] / m['RandomByteRead']:.2f}x"
        # A read that waits for the one before it: what a read from memory
        # takes when nothing overlaps it, as a single probe's own read.
        latency = Row("  probeBitboards beside a dependent read of the same places", "")
        latency.measured = single.measured
        latency.baseline = f"{seconds(m['DependentByteRead'])} dependent read"
        latency.ratio = f"{m['EngineProbe'] / m['DependentByteRead']:.2f}x"
        return [single, four_men, latency]

    line("an engine probe, random four-man positions of every ending, every table built, many a call "
         "(kpk_engine_bench)", "<= 6x", engine)

    ci = Row("CI (bash .ci/run) on two cores", "< 20 min")
    ci.measured, ci.verdict = "not measured here (a whole CI run)", "-"
    rows.append(ci)

    header = ["what", "measured", "baseline", "ratio", "target", "met?"]
    print(f"kpk targets, {time.strftime('%Y-%m-%d %H:%M')}, build {os.path.relpath(build)}")
    print(f"cores: {os.cpu_count()} ({len(allowed)} this process may use); load average "
          + " ".join(f"{x:.2f}" for x in load_before) + " before, "
          + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" after; {time.perf_counter() - started:.0f} s"
          + (" (--quick: one run of each)" if quick else ""))
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        cells = [r.what, r.measured, r.baseline, r.ratio, r.target, r.verdict]
        print("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    print()
    print(f"""Cold: a fresh process each run, the median of the runs; one core: pinned to CPU {cpu}
(kpkprobe then builds on one thread); peak RSS: the largest of the runs.
The positions: KQvKR {FEN_KQVKR}, KPvKP {FEN_KPVKP}, KPK {FEN_KPK}.
The KPK line interleaves {runs(50)} runs of kpkprobe with {runs(50)} of bench/write_two_files.
kpkprobe --json over four men: the whole run less a run of the first 1000 positions (the same
tables built), a million less 1000 positions over that time.
The lookups: Google Benchmark's time a lookup, the median of {reps} repetitions interleaved at
random. The three-man target is twice version 1's own three-man lookup: its code (FirstLookup
in kpk_dtm_bench, bench/dtm/first_lookup.h: one byte a position in one static table) on the
same positions, its table filled from today's (3.9 ns on this machine when version 1 was
measured, 5-10 ns now); the bitbase probe kpkProbe runs beside them for scale. No benchmark
looks up within KQvKR alone. The engine probe's baseline (RandomByteRead) reads one byte at a random place of a
buffer of every table's byte count, on the tables' kind of memory (offered for huge pages once written), touched
first, the places drawn beforehand from the positions' random numbers: independent reads,
which the processor overlaps, where a single probe's read waits on its own work; probeMany
(EngineProbeMany) answers all the positions in one call, which finds the places of 32 and asks
for their reads together. DependentByteRead
reads as many distinct lines of that buffer in a random order, each read finding the next
place: one read from memory with nothing to overlap it.
CI on two cores (bash .ci/run, target under 20 minutes) takes too long for this command:
time it on a clean clone with taskset -c 0,1.""")
    return 0


if __name__ == "__main__":
    sys.exit(main())
