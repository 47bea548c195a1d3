#!/usr/bin/env python3
"""Watches the threads of `mall` that wait for room in its memory budget.

Every INTERVAL seconds (0.25) it looks at what each thread of process PID is
blocked in (/proc/PID/task/*/syscall): a thread in poll(2) on one socket for
250 ms at most waits for room, asking again after each such poll (a wait
for the socket to take reply bytes of a streamed part, or of any reply in
builds before the reply rule, polls for POLLOUT; a wait before a reply's
head, for the client's leaving only). Until the process ends or the file
STOP exists; then prints one line: the most threads seen waiting at once,
and the longest wait of one thread on one socket (its consecutive samples),
by what it polled for:

  room waits: at most 14 threads at once; longest 1234.5 s (sending 1234.5 s, before the head 0.0 s); 5321 samples

  python3 bench/room_waits.py PID STOP [INTERVAL] &
  ...; touch STOP; wait
"""
import os
import struct
import sys
import time

POLL_SYSCALL = 7  # x86_64
POLLOUT = 0x4


def waits(pid):
    """{(tid, fd, events): True} of the threads of `pid` waiting for room now."""
    found = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    try:
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
    except OSError:
        return None
    with mem:
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                    fields = f.read().split()
            except OSError:
                continue
            if len(fields) < 4 or fields[0] != str(POLL_SYSCALL):
                continue
            fds, nfds, timeout = int(fields[1], 16), int(fields[2], 16), int(fields[3], 16)
            if nfds != 1 or not 1 < timeout <= 250:
                continue
            try:
                mem.seek(fds)
                fd, events = struct.unpack("ih", mem.read(6))
            except (OSError, struct.error, ValueError):
                continue
            found[(tid, fd, events)] = True
    return found


def main():
    pid = int(sys.argv[1])
    stop = sys.argv[2]
    interval = float(sys.argv[3]) if len(sys.argv) > 3 else 0.25
    runs = {}  # key: consecutive samples so far
    longest = {"sending": 0, "before the head": 0}
    most = 0
    samples = 0
    while True:
        now = waits(pid)
        if now is None:
            break
        samples += 1
        most = max(most, len(now))
        for key in now:
            runs[key] = runs.get(key, 0) + 1
            kind = "sending" if key[2] & POLLOUT else "before the head"
            longest[kind] = max(longest[kind], runs[key])
        for key in list(runs):
            if key not in now:
                del runs[key]
        if os.path.exists(stop):
            break
        time.sleep(interval)
    s = {k: (n - 1) * interval if n else 0.0 for k, n in longest.items()}
    print(f"room waits: at most {most} threads at once; longest {max(s.values()):.1f} s "
          f"(sending {s['sending']:.1f} s, before the head {s['before the head']:.1f} s); "
          f"{samples} samples", flush=True)


if __name__ == "__main__":
    main()
