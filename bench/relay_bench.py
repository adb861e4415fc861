#!/usr/bin/python3
"""Benchmark of the relay link: the agent's call throughput and latency, and
its cost when connected and idle.

    relay_bench.py --agent PATH [--quick] [--idle S] [--run S] [--flood N]
                   [--flood-only] [--memory-floods [MB ...]]

A relay of the benchmark's own (asyncio and websockets, on 127.0.0.1) accepts
the agent on /device, answers its "ping" with "pong", and pushes trivial
calls (an unknown tool name, the cheapest call) as fast as the agent answers
them. The agent runs with a temporary HOME, so it makes fresh credentials
there and never touches the real settings.

In order it measures and prints:

- the connected agent's resident memory (VmRSS, VmHWM) and thread count;
- the connected idle agent over a minute (--idle; 5 s with --quick): CPU use
  from utime + stime in /proc/PID/stat, and its threads' wake-ups;
- the round trip of a protocol ping through the agent's WebSocket layer,
  which has no call path: the floor under a call's latency;
- for 1, 8 and 64 calls kept in flight (pipelined: each result sends the
  next call): calls per second, median and 99th-percentile latency seen by
  the relay (send to result), the CPU use of the agent and of the relay
  process itself, and the CPU seconds each spends per call;
- the agent's resident memory after the load, 30 s after it (the goal's
  time: idle call threads end after 10 s, and the memory they leave free goes
  back then), and again after it idled for --rest seconds (90 s, past a
  call's 85 s limit; 30 s with --quick);
- a flood: --flood calls (1000) of --flood-tool (system_info, which takes
  two seconds) sent at once, while the agent's threads and resident memory
  are sampled every 20 ms: their peaks, how many calls were answered, how
  many of those were refused as too many, and when the last answer came, and
  the resident memory 30 s after the last answer. The agent must live
  through it and stay bounded.

Beside the figures it prints the goals: the idle agent under 0.1% CPU and at
most 12 MB resident, also 30 s after the calls' load and after the flood; a
trivial call's added latency under 1 ms at the
median; throughput limited by the relay, not by the agent. The latency seen
by the relay includes the relay's own work, so it is an upper bound on what
the agent adds. Whichever side spends more CPU per call saturates first, so
the relay limits throughput when the agent's CPU per call is the smaller.

With --memory-floods it measures only floods under address-space limits
(RLIMIT_AS; 90, 100 and 120 MB unless given): for each limit a fresh agent
gets --flood calls (300 here unless given) at once. A relay of its own
accepts the agent again when the link drops. Per limit it prints how many
calls were answered, refused as too many, answered "out of memory" or with
another error, how many links dropped, and whether the agent is still alive.
The goal: every call answered, or the agent still alive.

The figures are only as good as the machine is quiet: the load average is
printed with them.
"""

import argparse
import asyncio
import json
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")

# Goals.
IDLE_CPU_PCT = 0.1
RSS_MB = 12.0
AFTER_LOAD_S = 30.0  # when the memory after a load is held to RSS_MB
MEDIAN_MS = 1.0

CALL_NAME = "x"  # no such tool: the cheapest call


def cpu_seconds(pid):
    """utime + stime of a process (all its threads), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields after the command name start at field 3 (state).
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_fields(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def memory(pid):
    """(VmRSS MB, VmHWM MB, threads) of a process."""
    s = status_fields(pid)
    kb = lambda k: int(s[k].split()[0])
    return kb("VmRSS") / 1024, kb("VmHWM") / 1024, int(s["Threads"])


def wakeups(pid):
    """Context switches of all the process's threads so far (threads that
    ended are not counted)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            s = status_fields(f"{pid}/task/{tid}")
        except FileNotFoundError:
            continue
        total += int(s["voluntary_ctxt_switches"])
        total += int(s["nonvoluntary_ctxt_switches"])
    return total


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def percentile(sorted_values, p):
    """Nearest-rank percentile of sorted values."""
    if not sorted_values:
        return float("nan")
    k = max(0, min(len(sorted_values) - 1,
                   math.ceil(p / 100 * len(sorted_values)) - 1))
    return sorted_values[k]


def verdict(ok):
    return "met" if ok else "MISSED"


class Relay:
    """Accepts one agent and drives calls on it."""

    def __init__(self):
        self.ws = None
        self.hello = asyncio.get_running_loop().create_future()
        self.closed = asyncio.get_running_loop().create_future()
        self.pending = {}  # rid -> send time (ns)
        self.latencies = []  # ns, for calls that finished while recording
        self.recording = False
        self.done = 0
        self.next_rid = 0
        self.running = False
        self.drained = None  # set when pending runs empty after a run
        self.first_result = None
        self.flood_count = 0  # results awaited by a flood (rids "f...")
        self.flood_results = {}  # rid -> (isError, text, arrival time)
        self.flood_waiter = None

    async def handle(self, ws, path=None):
        if self.ws is not None:
            await ws.close(1013, "one agent at a time")
            return
        self.ws = ws
        try:
            async for msg in ws:
                if msg == "ping":
                    await ws.send("pong")
                    continue
                await self.on_frame(msg)
        except websockets.ConnectionClosed:
            pass
        finally:
            if not self.closed.done():
                self.closed.set_result(ws.close_code)

    async def on_frame(self, msg):
        now = time.perf_counter_ns()
        f = json.loads(msg)
        kind = f.get("type")
        if kind == "hello":
            if not self.hello.done():
                self.hello.set_result(f)
            return
        if kind != "result":
            return
        if self.flood_count and f.get("rid", "").startswith("f"):
            res = f.get("result") or {}
            item = (res.get("content") or [{}])[0]
            self.flood_results[f["rid"]] = (bool(res.get("isError")),
                                            item.get("text", ""),
                                            time.perf_counter())
            self.flood_waiter.set()
            return
        sent = self.pending.pop(f.get("rid"), None)
        if sent is None:
            return
        if self.first_result is None:
            self.first_result = f
        if self.recording:
            self.latencies.append(now - sent)
            self.done += 1
        if self.running:
            await self.send_call()
        elif not self.pending and self.drained is not None:
            self.drained.set()

    async def flood(self, count, tool, pid, limit):
        """Sends `count` calls of `tool` at once and waits up to `limit`
        seconds for their results, sampling the agent meanwhile."""
        self.flood_results = {}
        self.flood_waiter = asyncio.Event()
        self.flood_count = count
        rids = [f"f{i}" for i in range(count)]
        peak_threads, peak_rss = 0, 0.0

        def sample():
            nonlocal peak_threads, peak_rss
            rss, _, threads = memory(pid)
            peak_threads = max(peak_threads, threads)
            peak_rss = max(peak_rss, rss)

        sample()
        t0 = time.perf_counter()
        for rid in rids:
            await self.ws.send(
                '{"type":"call","rid":"%s","name":"%s","arguments":{}}' %
                (rid, tool))
        sent = time.perf_counter() - t0
        deadline = t0 + limit
        while time.perf_counter() < deadline:
            if self.closed.done():
                sys.exit(f"the agent dropped the link during the flood "
                         f"(close code {self.closed.result()})")
            sample()
            if len(self.flood_results) >= count:
                break
            try:
                await asyncio.wait_for(self.flood_waiter.wait(), 0.02)
            except asyncio.TimeoutError:
                pass
            self.flood_waiter.clear()
        sample()
        results = dict(self.flood_results)
        self.flood_count = 0
        refused = sum(1 for r in results.values()
                      if r[1].startswith("too many calls"))
        failed = sum(1 for r in results.values() if r[0]) - refused
        last = max((r[2] for r in results.values()), default=t0) - t0
        return {"sent_s": sent, "answered": len(results), "refused": refused,
                "failed": failed, "last_s": last, "t0": t0,
                "peak_threads": peak_threads, "peak_rss": peak_rss}

    async def send_call(self):
        self.next_rid += 1
        rid = f"r{self.next_rid}"
        text = ('{"type":"call","rid":"%s","name":"%s","arguments":{}}' %
                (rid, CALL_NAME))
        self.pending[rid] = time.perf_counter_ns()
        await self.ws.send(text)

    async def run(self, inflight, warmup, seconds, agent_pid):
        """Keeps `inflight` calls in flight for warmup + seconds; measures
        over the last `seconds`."""
        self.latencies, self.done = [], 0
        self.recording, self.running = False, True
        self.drained = asyncio.Event()
        for _ in range(inflight):
            await self.send_call()
        await self.wait_or_lost(warmup)
        self.recording = True
        t0, relay0, agent0 = (time.perf_counter(), time.process_time(),
                              cpu_seconds(agent_pid))
        await self.wait_or_lost(seconds)
        t1, relay1, agent1 = (time.perf_counter(), time.process_time(),
                              cpu_seconds(agent_pid))
        done = self.done
        self.recording, self.running = False, False
        if self.pending:
            await self.wait_or_lost(None, self.drained.wait())
        wall = t1 - t0
        lat = sorted(self.latencies)
        return {
            "inflight": inflight,
            "calls": done,
            "wall": wall,
            "rate": done / wall,
            "median_ms": statistics.median(lat) / 1e6 if lat else float("nan"),
            "p99_ms": percentile(lat, 99) / 1e6,
            "relay_cpu": relay1 - relay0,
            "agent_cpu": agent1 - agent0,
        }

    async def ping_rtt(self, count):
        """Round trips of protocol pings, answered by the agent's WebSocket
        layer (no call path), in ns."""
        out = []
        for _ in range(count):
            t = time.perf_counter_ns()
            waiter = await self.ws.ping()
            await self.wait_or_lost(None, waiter)
            out.append(time.perf_counter_ns() - t)
        return sorted(out)

    async def wait_or_lost(self, seconds, aw=None):
        """Waits `seconds` (or for `aw`), failing if the agent went away."""
        task = asyncio.ensure_future(aw if aw is not None else
                                     asyncio.sleep(seconds))
        finished, _ = await asyncio.wait(
            {task, self.closed}, timeout=None if aw is None else 30,
            return_when=asyncio.FIRST_COMPLETED)
        if task not in finished:
            task.cancel()
            if self.closed.done():
                sys.exit(f"the agent dropped the link "
                         f"(close code {self.closed.result()})")
            sys.exit("the agent stopped answering")
        return task.result()


def start_agent(agent, port, home, address_space_mb=None):
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("XDG_CONFIG_HOME", None)
    env["VOSTREL_CONNECT_URL"] = f"ws://127.0.0.1:{port}/device"
    out = open(os.path.join(home, "console.txt"), "wb")
    # Standard input stays open (and empty): at its end the console stops.
    limit = None
    if address_space_mb:
        def limit():
            size = address_space_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return subprocess.Popen([agent], stdin=subprocess.PIPE, stdout=out,
                            stderr=subprocess.STDOUT, env=env, cwd=home,
                            preexec_fn=limit)


async def bench(args):
    relay = Relay()
    server = await websockets.serve(relay.handle, "127.0.0.1", 0,
                                    compression=None, ping_interval=None,
                                    max_queue=None)
    port = server.sockets[0].getsockname()[1]
    home = tempfile.mkdtemp(prefix="vc-relay-bench-")
    proc = start_agent(args.agent, port, home, args.address_space)
    try:
        await run_all(args, relay, proc.pid)
    finally:
        stop_agent(proc, server, home, args.keep_home)


def stop_agent(proc, server, home, keep_home):
    """Ends the agent and its relay, and removes its home unless kept."""
    proc.kill()
    proc.wait()
    server.close()
    if keep_home:
        print(f"agent home kept in {home}")
    else:
        shutil.rmtree(home, ignore_errors=True)


async def run_all(args, relay, pid):
    print(f"agent: {args.agent} (pid {pid})")
    print(f"machine: {os.cpu_count()} CPUs, load average {loadavg()} "
          f"at start")
    hello = await relay.wait_or_lost(None, relay.hello)
    print(f"hello: {json.dumps(hello, ensure_ascii=False)}")
    await relay.wait_or_lost(args.settle)

    rss, hwm, threads = memory(pid)
    print(f"\nconnected, idle: VmRSS {rss:.1f} MB, VmHWM {hwm:.1f} MB, "
          f"{threads} threads")
    if args.flood_only:
        await run_flood(args, relay, pid)
        return

    print(f"idle for {args.idle:.0f} s ...", flush=True)
    c0, w0, t0 = cpu_seconds(pid), wakeups(pid), time.perf_counter()
    await relay.wait_or_lost(args.idle)
    c1, w1, t1 = cpu_seconds(pid), wakeups(pid), time.perf_counter()
    idle_pct = 100 * (c1 - c0) / (t1 - t0)
    rss_idle, hwm_idle, threads = memory(pid)
    print(f"idle agent: {idle_pct:.3f}% CPU ({(c1 - c0) * 1000:.0f} ms "
          f"in {t1 - t0:.1f} s, tick {1000 / TICKS:.0f} ms), "
          f"{(w1 - w0) / (t1 - t0):.2f} wake-ups/s, "
          f"VmRSS {rss_idle:.1f} MB, VmHWM {hwm_idle:.1f} MB, "
          f"{threads} threads")

    pings = await relay.ping_rtt(args.pings)
    ping_median = statistics.median(pings) / 1e6
    print(f"\nprotocol ping round trip (no call path), {len(pings)} pings: "
          f"median {ping_median:.3f} ms, "
          f"p99 {percentile(pings, 99) / 1e6:.3f} ms")

    runs = []
    print(f"\ntrivial calls (\"{CALL_NAME}\": unknown tool), "
          f"{args.warmup:.0f} s warm-up then {args.run:.0f} s per row; "
          f"CPU % is of one core")
    print(f"{'in flight':>9} {'calls/s':>9} {'median ms':>10} "
          f"{'p99 ms':>8} {'agent CPU':>10} {'relay CPU':>10} "
          f"{'agent µs/call':>14} {'relay µs/call':>14}  load")
    for n in (1, 8, 64):
        r = await relay.run(n, args.warmup, args.run, pid)
        runs.append(r)
        calls = max(r["calls"], 1)
        print(f"{n:>9} {r['rate']:>9.0f} {r['median_ms']:>10.3f} "
              f"{r['p99_ms']:>8.3f} "
              f"{100 * r['agent_cpu'] / r['wall']:>9.0f}% "
              f"{100 * r['relay_cpu'] / r['wall']:>9.0f}% "
              f"{1e6 * r['agent_cpu'] / calls:>14.1f} "
              f"{1e6 * r['relay_cpu'] / calls:>14.1f}  {loadavg()}",
              flush=True)
    first = relay.first_result
    if first is not None:
        text = json.dumps(first.get("result"), ensure_ascii=False)
        print(f"a result: {text[:120]}")

    rss_load, hwm_load, threads = memory(pid)
    print(f"\nafter the load: VmRSS {rss_load:.1f} MB, VmHWM {hwm_load:.1f} MB,"
          f" {threads} threads")
    print(f"idle again for {args.rest:.0f} s ...", flush=True)
    c0, t0 = cpu_seconds(pid), time.perf_counter()
    await relay.wait_or_lost(AFTER_LOAD_S)
    rss_after, hwm_after, threads = memory(pid)
    print(f"{AFTER_LOAD_S:.0f} s after the load: VmRSS {rss_after:.1f} MB, "
          f"VmHWM {hwm_after:.1f} MB, {threads} threads", flush=True)
    await relay.wait_or_lost(max(args.rest - AFTER_LOAD_S, 0))
    c1, t1 = cpu_seconds(pid), time.perf_counter()
    rss_rest, hwm_rest, threads = memory(pid)
    print(f"{args.rest:.0f} s after the load: "
          f"{100 * (c1 - c0) / (t1 - t0):.3f}% CPU, VmRSS {rss_rest:.1f} MB, "
          f"VmHWM {hwm_rest:.1f} MB, {threads} threads")
    print(f"load average {loadavg()} at the end")

    rss_flood = await run_flood(args, relay, pid)

    one = runs[0]
    agent_per_call = sum(r["agent_cpu"] for r in runs) / max(
        sum(r["calls"] for r in runs), 1)
    relay_per_call = sum(r["relay_cpu"] for r in runs) / max(
        sum(r["calls"] for r in runs), 1)
    print("\ngoals")
    print(f"  idle agent CPU     {idle_pct:8.3f} %   goal < {IDLE_CPU_PCT} %"
          f"        {verdict(idle_pct < IDLE_CPU_PCT)}")
    print(f"  idle agent VmRSS   {rss_idle:8.1f} MB  goal <= {RSS_MB:.0f} MB"
          f"        {verdict(rss_idle <= RSS_MB)}")
    print(f"  idle agent VmHWM   {hwm_idle:8.1f} MB  (peak since start)")
    print(f"  VmRSS after load   {rss_after:8.1f} MB  goal <= {RSS_MB:.0f} MB"
          f"        {verdict(rss_after <= RSS_MB)} "
          f"({AFTER_LOAD_S:.0f} s after the last call; {rss_rest:.1f} MB "
          f"after {args.rest:.0f} s)")
    print(f"  VmRSS after flood  {rss_flood:8.1f} MB  goal <= {RSS_MB:.0f} MB"
          f"        {verdict(rss_flood <= RSS_MB)} "
          f"({AFTER_LOAD_S:.0f} s after its last answer)")
    print(f"  call median, 1     {one['median_ms']:8.3f} ms  goal < "
          f"{MEDIAN_MS:.0f} ms added   {verdict(one['median_ms'] < MEDIAN_MS)}"
          f" (round trip; {one['median_ms'] - ping_median:.3f} ms above a "
          f"protocol ping)")
    print(f"  CPU per call       agent {1e6 * agent_per_call:.1f} µs, relay "
          f"{1e6 * relay_per_call:.1f} µs   goal: relay-limited   "
          f"{verdict(agent_per_call < relay_per_call)}")


async def run_flood(args, relay, pid):
    print(f"\nflood: {args.flood} calls of {args.flood_tool} at once "
          f"(load average {loadavg()})", flush=True)
    f = await relay.flood(args.flood, args.flood_tool, pid, args.flood_limit)
    rss, hwm, threads = memory(pid)
    print(f"  sent in {f['sent_s']:.2f} s; answered {f['answered']} of "
          f"{args.flood} ({f['refused']} refused as too many, "
          f"{f['failed']} other errors), the last after {f['last_s']:.1f} s")
    print(f"  peak: {f['peak_threads']} threads, VmRSS {f['peak_rss']:.1f} MB "
          f"(sampled every 20 ms); VmHWM {hwm:.1f} MB since start")
    print(f"  afterwards: VmRSS {rss:.1f} MB, {threads} threads; the agent "
          f"{'lives' if relay.ws is not None and not relay.closed.done() else 'is GONE'}",
          flush=True)
    # The last answer came f["last_s"] after the flood began.
    idle_for = AFTER_LOAD_S - (time.perf_counter() - f["t0"] - f["last_s"])
    await relay.wait_or_lost(max(idle_for, 0))
    rss, _, threads = memory(pid)
    print(f"  {AFTER_LOAD_S:.0f} s after the last answer: VmRSS {rss:.1f} MB, "
          f"{threads} threads")
    return rss


class FloodRelay:
    """Accepts the agent, and accepts it again after the link dropped;
    collects results by request id."""

    def __init__(self):
        self.ws = None
        self.connected = asyncio.Event()
        self.drops = 0
        self.results = {}  # rid -> (isError, text, arrival time)
        self.changed = asyncio.Event()

    async def handle(self, ws, path=None):
        self.ws = ws
        self.connected.set()
        try:
            async for msg in ws:
                if msg == "ping":
                    await ws.send("pong")
                    continue
                try:
                    f = json.loads(msg)
                except ValueError:
                    continue
                if f.get("type") != "result":
                    continue
                res = f.get("result") or {}
                item = (res.get("content") or [{}])[0]
                self.results[f.get("rid", "")] = (bool(res.get("isError")),
                                                  item.get("text", ""),
                                                  time.perf_counter())
                self.changed.set()
        except websockets.ConnectionClosed:
            pass
        finally:
            if self.ws is ws:
                self.ws = None
                self.connected.clear()
                self.drops += 1
                self.changed.set()


async def memory_flood(args, limit_mb):
    relay = FloodRelay()
    server = await websockets.serve(relay.handle, "127.0.0.1", 0,
                                    compression=None, ping_interval=None,
                                    max_queue=None)
    port = server.sockets[0].getsockname()[1]
    home = tempfile.mkdtemp(prefix="vc-relay-bench-")
    proc = start_agent(args.agent, port, home, limit_mb)
    try:
        try:
            await asyncio.wait_for(relay.connected.wait(), 30)
        except asyncio.TimeoutError:
            return {"limit": limit_mb, "error": "never connected",
                    "alive": proc.poll() is None}
        await asyncio.sleep(args.settle)
        rids = [f"m{i}" for i in range(args.flood)]
        unsent = 0
        t0 = time.perf_counter()
        for rid in rids:
            ws = relay.ws
            try:
                await ws.send('{"type":"call","rid":"%s","name":"%s",'
                              '"arguments":{}}' % (rid, args.flood_tool))
            except (websockets.ConnectionClosed, AttributeError):
                unsent += 1
        deadline = t0 + args.flood_limit
        while time.perf_counter() < deadline and proc.poll() is None:
            if len(relay.results) >= args.flood - unsent:
                break
            relay.changed.clear()
            try:
                await asyncio.wait_for(relay.changed.wait(), 0.2)
            except asyncio.TimeoutError:
                pass
        results = [relay.results[r] for r in rids if r in relay.results]
        refused = sum(1 for r in results if r[1].startswith("too many"))
        oom = sum(1 for r in results if r[1].startswith("out of memory"))
        other = sum(1 for r in results if r[0]) - refused - oom
        last = max((r[2] for r in results), default=t0) - t0
        return {"limit": limit_mb, "answered": len(results),
                "refused": refused, "oom": oom, "other": other,
                "unsent": unsent, "drops": relay.drops, "last_s": last,
                "alive": proc.poll() is None}
    finally:
        stop_agent(proc, server, home, args.keep_home)


async def memory_floods(args):
    print(f"agent: {args.agent}")
    print(f"memory floods: {args.flood} calls of {args.flood_tool} at once "
          f"under each address-space limit; results awaited up to "
          f"{args.flood_limit:.0f} s")
    print(f"{'limit':>7} {'answered':>9} {'refused':>8} {'no memory':>10} "
          f"{'other':>6} {'unsent':>7} {'drops':>6} {'last s':>7} "
          f"{'agent':>6}  goal  load")
    for mb in args.memory_floods:
        r = await memory_flood(args, mb)
        if "error" in r:
            print(f"{mb:>4} MB  {r['error']}; the agent "
                  f"{'lives' if r['alive'] else 'is GONE'}  "
                  f"{verdict(r['alive'])}")
            continue
        ok = r["answered"] == args.flood or r["alive"]
        print(f"{mb:>4} MB {r['answered']:>9} {r['refused']:>8} "
              f"{r['oom']:>10} {r['other']:>6} {r['unsent']:>7} "
              f"{r['drops']:>6} {r['last_s']:>7.1f} "
              f"{'lives' if r['alive'] else 'GONE':>6}  {verdict(ok)}  "
              f"{loadavg()}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--agent", required=True, help="the built vostrel-connect")
    ap.add_argument("--quick", action="store_true",
                    help="short idle period and runs, for trying it")
    ap.add_argument("--idle", type=float, help="idle period, s (60)")
    ap.add_argument("--run", type=float, help="measured seconds per row (5)")
    ap.add_argument("--rest", type=float,
                    help="idle period after the load before memory is read "
                         "again, s (90: past the 85 s limit of a call; 30 "
                         "with --quick); memory is read 30 s into it too")
    ap.add_argument("--flood", type=int,
                    help="calls sent at once in the flood (1000; 300 with "
                         "--memory-floods)")
    ap.add_argument("--flood-tool", default="system_info",
                    help="the tool the flood calls (system_info)")
    ap.add_argument("--flood-limit", type=float, default=100.0,
                    help="seconds to wait for the flood's results (100: "
                         "past a call's 85 s limit)")
    ap.add_argument("--address-space", type=int, metavar="MB",
                    help="run the agent under this address-space limit "
                         "(RLIMIT_AS), as a small machine or a strict "
                         "administrator would")
    ap.add_argument("--flood-only", action="store_true",
                    help="connect, then only the flood")
    ap.add_argument("--memory-floods", type=int, nargs="*", metavar="MB",
                    help="only floods, each with a fresh agent under one of "
                         "these address-space limits (90 100 120); --flood "
                         "defaults to 300 here")
    ap.add_argument("--keep-home", action="store_true",
                    help="keep the agent's temporary HOME (its log)")
    args = ap.parse_args()
    if args.idle is None:
        args.idle = 5.0 if args.quick else 60.0
    if args.rest is None:
        args.rest = AFTER_LOAD_S if args.quick else 90.0
    if args.run is None:
        args.run = 2.0 if args.quick else 5.0
    args.warmup = 0.5 if args.quick else 1.0
    args.settle = 1.0 if args.quick else 3.0
    args.pings = 200 if args.quick else 1000
    args.agent = os.path.abspath(args.agent)
    if not os.access(args.agent, os.X_OK):
        sys.exit(f"{args.agent}: not an executable")
    if args.memory_floods is not None:
        if not args.memory_floods:
            args.memory_floods = [90, 100, 120]
        if args.flood is None:
            args.flood = 300
        asyncio.run(memory_floods(args))
        return
    if args.flood is None:
        args.flood = 1000
    asyncio.run(bench(args))


if __name__ == "__main__":
    main()
