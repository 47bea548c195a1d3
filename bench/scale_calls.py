#!/usr/bin/env python3
"""Measures each call of a calls file against one running `mall` (bench/scale.sh runs it).

  scale_calls.py measure LABEL SIZE ROUND >> results.jsonl
  scale_calls.py table results.jsonl [BEFORE_LABEL AFTER_LABEL]

`measure` reads its settings from the environment: MALL_ADDR, MALL_BENCH_TOKEN,
BENCH_CALLS_FILE, MALL_PID, MYSQL_PID, REDIS_PID, MYSQL_SOCKET, REDIS_PORT,
SCALE_SECONDS (timed calls of one call, in seconds; 2), SCALE_MIN_CALLS (5),
SCALE_MAX_CALLS (300). For each call it prints one JSON line: the reply (items:
objects with a "cid" field; bytes; a digest of the body with the seconds left
of a group order blanked), the MariaDB statements (Questions) and Redis
commands and reads (total_commands_processed, total_reads_processed: a
pipeline sent at once is one read) of one warm call, from the servers' own
counters (the smallest of three calls, less the counters' own reads), then the
latency of every timed call over one keep-alive connection, the CPU ticks of
`mall` and of the servers and the voluntary context switches of `mall`'s
threads (its waits) over them.

`table` prints markdown tables: per label, each call and size; with two labels,
the second's figures divided by the first's.
"""
import hashlib
import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import time


def waits(pid):
    """Voluntary context switches of `pid` so far, summed over its threads."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # the thread ended
    return total


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class Redis:
    """A minimal client for INFO over one connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.file = self.sock.makefile("rb")

    def info_stats(self):
        self.sock.sendall(b"*2\r\n$4\r\nINFO\r\n$5\r\nstats\r\n")
        header = self.file.readline()
        body = self.file.read(int(header[1:]) + 2).decode()
        stats = dict(line.split(":", 1) for line in body.splitlines() if ":" in line)
        return int(stats["total_commands_processed"]), int(stats["total_reads_processed"])


def mysql_questions(socket_path):
    out = subprocess.run(
        ["mariadb", "--no-defaults", "-uroot", f"--socket={socket_path}", "-N", "-B", "-e",
         "SHOW GLOBAL STATUS LIKE 'Questions'"],
        check=True, capture_output=True, text=True).stdout
    return int(out.split()[1])


def read_calls(path):
    calls = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, method, body = line.split("\t", 2)
            calls.append((name, method, body))
    return calls


def count_items(value):
    if isinstance(value, dict):
        return ("cid" in value) + sum(count_items(v) for v in value.values())
    if isinstance(value, list):
        return sum(count_items(v) for v in value)
    return 0


def measure(label, size, round_no):
    env = os.environ
    host, port = env["MALL_ADDR"].rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=120)
    headers = {"Content-Type": "application/json", "User-Token": env["MALL_BENCH_TOKEN"]}
    seconds = float(env.get("SCALE_SECONDS", "2"))
    min_calls = int(env.get("SCALE_MIN_CALLS", "5"))
    max_calls = int(env.get("SCALE_MAX_CALLS", "300"))
    mall_pid = int(env["MALL_PID"])
    server_pids = [int(env["MYSQL_PID"]), int(env["REDIS_PID"])]
    redis = Redis(int(env["REDIS_PORT"]))
    mysql_socket = env["MYSQL_SOCKET"]

    def call(method, body):
        conn.request("POST", f"/go/Mall/{method}", body=body, headers=headers)
        reply = conn.getresponse()
        return reply.status, reply.read()

    def counters():
        commands, reads = redis.info_stats()
        return mysql_questions(mysql_socket), commands, reads

    def delta(a, b):
        return [y - x for x, y in zip(a, b)]

    for name, method, body in read_calls(env["BENCH_CALLS_FILE"]):
        for _ in range(2):  # warm: caches filled, statements prepared
            call(method, body)
        # The counters' own statements and commands, read twice with no call between.
        idle = min((delta(counters(), counters()) for _ in range(3)), key=sum)
        ops = None
        for _ in range(3):
            before = counters()
            status, reply = call(method, body)
            d = [x - i for x, i in zip(delta(before, counters()), idle)]
            ops = d if ops is None or sum(d) < sum(ops) else ops
        text = reply.decode("utf-8", "replace")
        shown = re.sub(r'"timeEnd":"[0-9]+"', '"timeEnd":"<left>"', text)
        try:
            items = count_items(json.loads(text))
        except ValueError:
            items = 0
        latencies = []
        mall0, servers0 = cpu_ticks(mall_pid), sum(cpu_ticks(p) for p in server_pids)
        waits0 = waits(mall_pid)
        start = time.monotonic()
        while len(latencies) < min_calls or (
                time.monotonic() - start < seconds and len(latencies) < max_calls):
            t0 = time.perf_counter()
            call(method, body)
            latencies.append(time.perf_counter() - t0)
        mall_waits = waits(mall_pid) - waits0
        mall_ticks = cpu_ticks(mall_pid) - mall0
        server_ticks = sum(cpu_ticks(p) for p in server_pids) - servers0
        print(json.dumps({
            "label": label, "size": size, "round": round_no, "call": name, "status": status,
            "items": items, "bytes": len(reply), "digest": hashlib.sha1(shown.encode()).hexdigest(),
            "statements": ops[0], "redis_commands": ops[1], "redis_reads": ops[2],
            "latencies": latencies, "mall_ticks": mall_ticks, "server_ticks": server_ticks,
            "mall_waits": mall_waits,
        }), flush=True)


def summarise(rows):
    """Figures of one label, call and size over its rounds."""
    tick_ms = 1000.0 / os.sysconf("SC_CLK_TCK")
    first = rows[0]
    calls = sum(len(r["latencies"]) for r in rows)
    return {
        "items": first["items"], "bytes": first["bytes"], "digest": first["digest"],
        "status": first["status"],
        "statements": min(r["statements"] for r in rows),
        "redis_commands": min(r["redis_commands"] for r in rows),
        "redis_reads": min(r["redis_reads"] for r in rows),
        "p50_ms": statistics.median(statistics.median(r["latencies"]) for r in rows) * 1000,
        "cpu_ms": sum(r["mall_ticks"] for r in rows) * tick_ms / calls,
        "server_cpu_ms": sum(r["server_ticks"] for r in rows) * tick_ms / calls,
        "waits": sum(r.get("mall_waits", 0) for r in rows) / calls,
        "calls": calls,
    }


def table(path, labels):
    rows = [json.loads(line) for line in open(path) if line.strip()]
    if not labels:
        labels = list(dict.fromkeys(r["label"] for r in rows))
    calls = list(dict.fromkeys(r["call"] for r in rows))
    sizes = sorted({r["size"] for r in rows})
    figures = {}
    for label in labels:
        for call in calls:
            for size in sizes:
                mine = [r for r in rows if (r["label"], r["call"], r["size"]) == (label, call, size)]
                if mine:
                    figures[label, call, size] = summarise(mine)

    def fmt(v, digits=1):
        return f"{v:,.{digits}f}"

    for label in labels:
        print(f"\n{label}: one warm call (statements, Redis commands and reads); p50 at concurrency 1;"
              " CPU ms per call of mall and of MariaDB + Redis; waits of mall per call"
              " (voluntary context switches)\n")
        print("| call | size | items | bytes | statements | Redis commands (reads) | p50 ms |"
              " mall CPU ms | CPU / 1x | servers CPU ms | waits |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for call in calls:
            for size in sizes:
                f = figures.get((label, call, size))
                if not f:
                    continue
                one = figures.get((label, call, sizes[0]))
                growth = f["cpu_ms"] / one["cpu_ms"] if one and one["cpu_ms"] else 0
                status = "" if f["status"] == 200 else f" (HTTP {f['status']})"
                print(f"| {call}{status} | {size}x | {f['items']:,} | {f['bytes']:,} |"
                      f" {f['statements']:,} | {f['redis_commands']:,} ({f['redis_reads']:,}) |"
                      f" {fmt(f['p50_ms'], 2)} | {fmt(f['cpu_ms'], 2)} | {fmt(growth, 2)} |"
                      f" {fmt(f['server_cpu_ms'], 2)} | {fmt(f['waits'], 1)} |")
    if len(labels) == 2:
        before, after = labels
        print(f"\n{after} / {before}: operations of one warm call, p50, CPU per call;"
              " same reply: identical bodies (seconds left blanked)\n")
        print("| call | size | statements | Redis commands (reads) | p50 | mall CPU |"
              " servers CPU | waits | same reply |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")

        def ratio(a, b):
            return f"{b / a:.2f}" if a else "-"

        for call in calls:
            for size in sizes:
                b, a = figures.get((before, call, size)), figures.get((after, call, size))
                if not a or not b:
                    continue
                same = "yes" if (a["digest"], a["status"]) == (b["digest"], b["status"]) else "**NO**"
                print(f"| {call} | {size}x | {b['statements']:,} → {a['statements']:,} |"
                      f" {b['redis_commands']:,} ({b['redis_reads']:,}) →"
                      f" {a['redis_commands']:,} ({a['redis_reads']:,}) |"
                      f" {ratio(b['p50_ms'], a['p50_ms'])} | {ratio(b['cpu_ms'], a['cpu_ms'])} |"
                      f" {ratio(b['server_cpu_ms'], a['server_cpu_ms'])} |"
                      f" {b['waits']:.1f} → {a['waits']:.1f} | {same} |")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "measure":
        measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) in (3, 4, 5) and sys.argv[1] == "table":
        table(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
