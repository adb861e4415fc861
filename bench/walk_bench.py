#!/usr/bin/python3
"""Benchmark of the home walk: the agent's disk_usage and find_files tools
beside du, find and fdfind on a synthetic home folder.

    walk_bench.py --agent PATH --run-measured PATH [--make-home PATH]
                  [--files N] [--dir DIR] [--rounds R] [--pattern TEXT]
                  [--disk-usage-bench PATH [--threads 1,2,4]]
                  [--cold-rounds C] [--only-disk-usage]

The home is made by make-home (default: $VC_MAKE_HOME, else
../shared/bench/make-home beside the repository) in DIR (default
/tmp/vc-walk-bench-N), once; later runs reuse it. With a warm cache each
round runs the pairs one after the other, alternating which goes first:

    agent --tool disk_usage   vs  du -s DIR
    agent --tool find_files   vs  find DIR -iname '*PATTERN*'
    agent --tool find_files   vs  fdfind -u -i PATTERN DIR   (all cores)
    agent --tool find_files   vs  fdfind -u -j1 -i PATTERN DIR

and the last pair and the first again on two cores (--two-cores, default
0,1), each command under taskset -c CORES: the agent then sizes its
threads by the two processors it may run on.

and prints the medians of wall time, CPU time (user + system) and peak
resident memory of each command, and the medians of the paired ratios of
wall and CPU time. With --disk-usage-bench, disk_usage also runs with each
number of threads of --threads, each paired with du -s; the CPU time per
entry of the tree is given for every disk_usage row. --cold-rounds runs
disk_usage and du -s that many times more, each after the page, dentry
and inode caches were dropped (root only; said so when not possible). The
load average is printed before and after: the machine may be shared.
Memory is also given above the idle agent (an unknown tool, which walks
nothing). PATTERN (default coverage-report) should match few files, so that
find_files walks the whole tree rather than stopping at its limit.

The walk before this one (a read-ahead window of 32 folders per helper,
at most 96 descriptors held by folders read ahead; one thread on two
cores), load average 2 to 5, warm cache:

    home   pair                                  wall    peak above idle
    200k   find_files / fdfind -u                0.34x   find_files +1.71 MB
    200k   find_files 2c / fdfind -u -j1 2c      0.73x
    1M     find_files / fdfind -u                0.29x   find_files +4.38 MB
    1M     find_files 2c / fdfind -u -j1 2c      0.74x

Last figures: two threads on two cores, the calling thread keeping its
next folder and reading ahead while it waits, nodes and listings reused,
glibc's per-thread cache off (load average 0 to 3, warm cache, 11 rounds
at 200k and 5 at 1M):

    home   pair                                  wall    peak above idle
    200k   find_files / fdfind -u                0.29x   find_files +2.02 MB
    200k   find_files 2c / fdfind -u -j1 2c      0.56x
    200k   disk_usage / du -s                    0.16x   disk_usage +1.86 MB
    200k   disk_usage 2c / du -s 2c              0.45x
    1M     find_files / fdfind -u                0.25x   find_files +4.41 MB
    1M     find_files 2c / fdfind -u -j1 2c      0.59x
    1M     disk_usage / du -s                    0.15x   disk_usage +4.46 MB
    1M     disk_usage 2c / du -s 2c              0.44x
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_MEASURED = None  # set from --run-measured


def run(cmd, env=None):
    """Runs cmd with output discarded; gives (wall s, cpu s, peak KB)."""
    out = subprocess.run([RUN_MEASURED] + cmd, env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    wall, cpu, peak, status = float(out[0]), float(out[1]), int(out[2]), int(out[3])
    # du and find end with status 1 on the home's looping links.
    if status not in (0, 1):
        sys.exit(f"{cmd[0]} failed with status {status}")
    if sys.platform == "darwin":
        peak //= 1024  # bytes there
    return wall, cpu, peak


def agent_env(home):
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("XDG_CONFIG_HOME", None)
    return env


def make_home(make_home_path, directory, files):
    marker = os.path.join(directory, ".vc-bench-files")
    if os.path.exists(marker):
        with open(marker) as f:
            if f.read().strip() == str(files):
                return
        sys.exit(f"{directory} holds another home; remove it first")
    if os.path.exists(directory) and os.listdir(directory):
        sys.exit(f"{directory} is not empty; remove it first")
    print(f"making a home of {files} files in {directory} ...", flush=True)
    subprocess.run([make_home_path, directory, "--files", str(files)],
                   check=True)
    with open(marker, "w") as f:
        f.write(str(files))


def median(values):
    return statistics.median(values)


def main():
    default_make_home = os.environ.get(
        "VC_MAKE_HOME",
        os.path.join(REPO, "..", "shared", "bench", "make-home"))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--agent", required=True)
    ap.add_argument("--run-measured", required=True,
                    help="the run_measured helper built beside the agent")
    ap.add_argument("--make-home", default=default_make_home)
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--dir")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--pattern", default="coverage-report")
    ap.add_argument("--disk-usage-bench")
    ap.add_argument("--threads", default="1,2,4")
    ap.add_argument("--cold-rounds", type=int, default=0)
    ap.add_argument("--only-disk-usage", action="store_true")
    ap.add_argument("--two-cores", default="0,1",
                    help="the cores of the two-core runs; empty: none")
    args = ap.parse_args()
    global RUN_MEASURED
    RUN_MEASURED = os.path.abspath(args.run_measured)
    directory = args.dir or f"/tmp/vc-walk-bench-{args.files}"
    make_home(args.make_home, directory, args.files)

    env = agent_env(directory)
    agent = os.path.abspath(args.agent)
    find_args = json.dumps({"name": args.pattern, "limit": 100})
    commands = {
        "idle agent": ([agent, "--tool", "no_such_tool", "{}"], env),
        "agent disk_usage": ([agent, "--tool", "disk_usage", "{}"], env),
        "du -s": (["du", "-s", directory], None),
        "agent find_files": ([agent, "--tool", "find_files", find_args], env),
        "find -iname": (["find", directory, "-iname",
                         f"*{args.pattern}*"], None),
        "fdfind -u": (["fdfind", "-u", "-i", args.pattern, directory], None),
        "fdfind -u -j1": (["fdfind", "-u", "-j1", "-i", args.pattern,
                           directory], None),
    }
    pairs = [("agent disk_usage", "du -s"),
             ("agent find_files", "find -iname"),
             ("agent find_files", "fdfind -u"),
             ("agent find_files", "fdfind -u -j1")]
    if args.two_cores:
        pin = ["taskset", "-c", args.two_cores]
        for name in ("agent disk_usage", "du -s", "agent find_files",
                     "fdfind -u -j1"):
            cmd, e = commands[name]
            commands[name + " 2c"] = (pin + cmd, e)
        pairs += [("agent find_files 2c", "fdfind -u -j1 2c"),
                  ("agent disk_usage 2c", "du -s 2c")]
    if args.only_disk_usage:
        pairs = [p for p in pairs if "disk_usage" in p[0]]
        used = {n for p in pairs for n in p} | {"idle agent"}
        for name in list(commands):
            if name not in used:
                del commands[name]
    if args.disk_usage_bench:
        bench = os.path.abspath(args.disk_usage_bench)
        for t in args.threads.split(","):
            name = f"disk_usage {t} thr"
            commands[name] = ([bench, directory, t], None)
            pairs.append((name, "du -s"))
    entries = count_entries(directory)
    print(f"load average before: {load()}", flush=True)

    # The agent makes its settings folder in the home on its first run;
    # one run of everything also warms the cache.
    for cmd, e in commands.values():
        run(cmd, e)

    results = {name: [] for name in commands}
    ratios = {pair: [] for pair in pairs}
    for r in range(args.rounds):
        results["idle agent"].append(run(*commands["idle agent"]))
        for a, b in pairs:
            order = (a, b) if r % 2 == 0 else (b, a)
            got = {name: run(*commands[name]) for name in order}
            results[a].append(got[a])
            results[b].append(got[b])
            ratios[(a, b)].append((got[a][0] / got[b][0],
                                   got[a][1] / got[b][1]))

    cold = cold_runs(args.cold_rounds, commands, pairs)
    idle_kb = median([m for _, _, m in results["idle agent"]])
    print(f"home: {directory} ({args.files} files), {args.rounds} rounds, "
          f"pattern {args.pattern!r}")
    print(f"{entries} entries in the tree; load average after: {load()}")
    report("warm cache", results, ratios, idle_kb, entries, commands)
    if cold:
        report("cold cache", *cold, idle_kb, entries, commands)


def shown(cmd):
    return " ".join(c if c and " " not in c and "{" not in c else repr(c)
                    for c in cmd)


def report(title, results, ratios, idle_kb, entries, commands):
    print(f"-- {title}")
    print(f"{'command':<22} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} "
          f"{'above idle MB':>14} {'cpu us/entry':>13}")
    for name, rows in results.items():
        if not rows:
            continue
        wall = median([w for w, _, _ in rows])
        cpu = median([c for _, c, _ in rows])
        peak = median([m for _, _, m in rows])
        above = (f"{(peak - idle_kb) / 1024:14.2f}"
                 if name.startswith("agent") else " " * 14)
        per = (f"{cpu / entries * 1e6:13.3f}"
               if "disk_usage" in name else "")
        print(f"{name:<22} {wall:8.3f} {cpu:8.3f} {peak / 1024:8.2f} "
              f"{above} {per}")
    print("paired ratios (median): wall time, CPU time")
    for (a, b), rs in ratios.items():
        print(f"  {a} / {b}: {median([w for w, _ in rs]):.2f}x, "
              f"{median([c for _, c in rs]):.2f}x")
        print(f"    {shown(commands[a][0])}")
        print(f"    {shown(commands[b][0])}")


def count_entries(directory):
    n = 0
    for _, dirs, files in os.walk(directory):
        n += len(dirs) + len(files)
    return n


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def drop_caches():
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def cold_runs(rounds, commands, pairs):
    """The disk_usage pairs again, each command after the caches were
    dropped; None when there are no rounds or no way to drop them."""
    if rounds <= 0:
        return None
    if not drop_caches():
        print("caches can't be dropped here: no cold-cache figures")
        return None
    pairs = [p for p in pairs if p[1] == "du -s"]
    results = {name: [] for pair in pairs for name in pair}
    ratios = {pair: [] for pair in pairs}
    for r in range(rounds):
        for a, b in pairs:
            got = {}
            for name in ((a, b) if r % 2 == 0 else (b, a)):
                drop_caches()
                got[name] = run(*commands[name])
            results[a].append(got[a])
            results[b].append(got[b])
            ratios[(a, b)].append((got[a][0] / got[b][0],
                                   got[a][1] / got[b][1]))
    return results, ratios


if __name__ == "__main__":
    main()
