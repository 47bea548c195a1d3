#!/usr/bin/env python3
"""Follows the memory of `mall` over a run: where its peak goes.

Every INTERVAL seconds (0.1) it reads the resident memory of process PID
(VmRSS, /proc/PID/status); every second, from ADDR's heap page
(/internal/debug/pprof/heap), the allocator's figures: the bytes the
program holds (in_use), the pages holding them (active) and the pages the
allocator keeps resident (resident: also freed pages not yet given back).
Until the process ends or the file STOP exists; then prints one line: the
peak resident MB and when (seconds from the start), the allocator's figures
at the sample nearest the peak (with the size classes of large blocks that
held the most bytes, when the page gives them), and the largest of each seen:

  memory: peak 1234 MB at 21.3 s; nearest heap (21.0 s): in use 900, active 950, allocator resident 1100 MB; most: in use 910, active 960, resident 1120, resident - in use 300 MB

With FILE, writes every sample there too ("t rss_kb" lines,
and "t heap in_use active resident" lines, in bytes).

  python3 bench/memory_trace.py PID ADDR STOP [FILE] &
  ...; touch STOP; wait
"""
import os
import sys
import threading
import time
import urllib.request

INTERVAL = 0.1
FIGURES = ("in_use_bytes", "active_bytes", "resident_bytes")


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def heap(addr):
    """The allocator's figures from the heap page, or None."""
    try:
        with urllib.request.urlopen(f"http://{addr}/internal/debug/pprof/heap", timeout=5) as r:
            text = r.read().decode("utf-8", "replace")
    except Exception:
        return None
    found = {}
    large = []  # (class bytes, blocks)
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "#" and parts[1] in FIGURES and parts[2] == "=":
            found[parts[1]] = int(parts[3])
        elif line.startswith("# large_blocks = "):
            for item in line[len("# large_blocks = "):].split(", "):
                size, _, blocks = item.partition(" x ")
                large.append((int(size), int(blocks)))
    if len(found) != len(FIGURES):
        return None
    return tuple(found[k] for k in FIGURES) + (large,)


def large_text(large):
    """The four size classes holding the most bytes: "2.5 MiB x 120 (300 MB)"."""
    top = sorted(large, key=lambda c: c[0] * c[1], reverse=True)[:4]
    return ", ".join(f"{size / 1048576:g} MiB x {n} ({size * n / 1048576:.0f} MB)" for size, n in top)


def main():
    pid, addr, stop = sys.argv[1], sys.argv[2], sys.argv[3]
    out = open(sys.argv[4], "w") if len(sys.argv) > 4 else None
    start = time.monotonic()
    heaps = []  # (t, in_use, active, resident)
    done = threading.Event()

    def poll_heap():
        while not done.is_set():
            t0 = time.monotonic()
            h = heap(addr)
            if h is not None:
                heaps.append((t0 - start,) + h)
            done.wait(max(0.0, 1.0 - (time.monotonic() - t0)))

    th = threading.Thread(target=poll_heap, daemon=True)
    th.start()
    peak, peak_t = 0, 0.0
    samples = []
    while not os.path.exists(stop):
        kb = rss_kb(pid)
        if kb is None:
            break
        t = time.monotonic() - start
        samples.append((t, kb))
        if kb > peak:
            peak, peak_t = kb, t
        time.sleep(INTERVAL)
    done.set()
    th.join(timeout=6)
    mb = lambda b: b / 1048576
    line = f"memory: peak {peak / 1024:.0f} MB at {peak_t:.1f} s"
    if heaps:
        near = min(heaps, key=lambda h: abs(h[0] - peak_t))
        line += (f"; nearest heap ({near[0]:.1f} s): in use {mb(near[1]):.0f}, active {mb(near[2]):.0f},"
                 f" allocator resident {mb(near[3]):.0f} MB")
        if near[4]:
            line += f", large blocks {large_text(near[4])}"
        line += (f"; most: in use {mb(max(h[1] for h in heaps)):.0f}, active {mb(max(h[2] for h in heaps)):.0f},"
                 f" resident {mb(max(h[3] for h in heaps)):.0f},"
                 f" resident - in use {mb(max(h[3] - h[1] for h in heaps)):.0f} MB")
    else:
        line += "; no heap figures"
    print(line, flush=True)
    if out:
        for t, kb in samples:
            out.write(f"{t:.2f} {kb}\n")
        for h in heaps:
            out.write(f"{h[0]:.2f} heap {h[1]} {h[2]} {h[3]} {large_text(h[4])}\n")
        out.close()


if __name__ == "__main__":
    main()
