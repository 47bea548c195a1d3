#!/usr/bin/env python3
"""Clients of two kinds at once against bench/reply_probe_server: readers of
whole replies beside clients that ask large replies and never read them.

  reply_probes.py ADDR PROBE

PROBE is one of:

  steady-deaf  one client that never reads asks a 512 KiB reply every 500 ms
               for 8 s (16 clients, each on its own connection, held to the
               end); meanwhile a reader asks a 64 KiB reply every 100 ms on a
               connection of its own and reads it at full speed (80 readers)
  kinds[:N]    2 (N) clients that never read ask 512 KiB each; 100 ms later 12
               readers of 64 KiB replies come, 3 of each kind: pipelined (3
               requests sent at once), keep-alive (3 requests one after the
               other), paced (4 KiB every 100 ms), paused (nothing for 4 s,
               then at full speed): 24 replies
  stream-deaf  8 clients that never read ask a streamed reply of 4 MiB each
               (its thread's hold: what the server prints)

Clients that never read have a 4 KiB receive buffer; readers 16 KiB. Prints
one line per probe: what the readers got, by kind and in all: whole (a 200,
byte for byte the pattern), refused (a 503 with "Connection: close", before
any byte of the reply), cut (the start of a reply, then the connection's end),
other (any other whole reply), none (no byte); and the longest time from a
reader's request to its reply's end. Then `clients held: N` once the clients
that never read have been closed.
"""
import socket
import sys
import threading
import time

KIB = 1024


def pattern(n):
    """The body of an n-byte reply: byte i is 'a' + i % 26."""
    whole, rest = divmod(n, 26)
    alphabet = bytes(range(ord("a"), ord("a") + 26))
    return alphabet * whole + alphabet[:rest]


def connect(addr, receive_buffer):
    host, port = addr.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect((host, int(port)))
    return s


def request(path, close=False):
    return (f"GET {path} HTTP/1.1\r\nHost: probe\r\n" +
            ("Connection: close\r\n" if close else "") + "\r\n").encode()


class Reader:
    """Reads replies from a socket at a pace: up to `chunk` bytes each
    `every` seconds (all it can when chunk is 0), after `pause` seconds."""

    def __init__(self, sock, chunk=0, every=0.0, pause=0.0, give_up=60.0):
        self.sock = sock
        self.chunk = chunk
        self.every = every
        self.buf = b""
        self.ended = False
        self.deadline = time.monotonic() + give_up
        if pause:
            time.sleep(pause)

    def _more(self):
        if self.ended or time.monotonic() > self.deadline:
            return False
        self.sock.settimeout(max(0.01, self.deadline - time.monotonic()))
        try:
            data = self.sock.recv(self.chunk or 65536)
        except (socket.timeout, ConnectionError):
            data = b""
        if not data:
            self.ended = True
            return False
        self.buf += data
        if self.chunk:
            time.sleep(self.every)
        return True

    def reply(self, size):
        """What the next reply was: whole, refused, cut, other or none."""
        while b"\r\n\r\n" not in self.buf:
            if not self._more():
                return "cut" if self.buf else "none"
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        length = int(fields.get("content-length", "0"))
        while len(rest) < length:
            if not self._more():
                return "cut"
            rest = self.buf.partition(b"\r\n\r\n")[2]
        self.buf = rest[length:]
        body = rest[:length]
        status = lines[0].split(" ")[1] if " " in lines[0] else ""
        if status == "200" and body == pattern(size):
            return "whole"
        if status == "503" and fields.get("connection", "").lower() == "close":
            return "refused"
        return "other"


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_kind = {}
        self.longest = 0.0

    def add(self, kind, got, took):
        with self.lock:
            counts = self.by_kind.setdefault(kind, {})
            counts[got] = counts.get(got, 0) + 1
            self.longest = max(self.longest, took)

    def line(self):
        total = {}
        parts = []
        for kind, counts in self.by_kind.items():
            parts.append(kind + " " + " ".join(f"{g} {n}" for g, n in sorted(counts.items())))
            for g, n in counts.items():
                total[g] = total.get(g, 0) + n
        alls = " ".join(f"{g} {total.get(g, 0)}" for g in ("whole", "refused", "cut", "other", "none"))
        return f"readers: {alls}; {'; '.join(parts)}; longest {self.longest:.2f} s"


def deaf(addr, path, held):
    s = connect(addr, 4 * KIB)
    s.sendall(request(path))
    held.append(s)


def one_reader(addr, size, tally, kind, count=1, pipelined=False, chunk=0, every=0.0, pause=0.0):
    began = time.monotonic()
    s = connect(addr, 16 * KIB)
    try:
        if pipelined:
            s.sendall(b"".join(request(f"/{size}") for _ in range(count)))
        reader = None
        for i in range(count):
            if not pipelined:
                s.sendall(request(f"/{size}"))
            if reader is None:
                reader = Reader(s, chunk, every, pause)
            got = reader.reply(size)
            tally.add(kind, got, time.monotonic() - began)
            if got != "whole":
                # The connection ended or was refused: the rest get nothing.
                for _ in range(count - i - 1):
                    tally.add(kind, "none", time.monotonic() - began)
                break
    finally:
        s.close()


def started(*args, **kwargs):
    """A reader (one_reader's arguments) on a thread of its own, started."""
    t = threading.Thread(target=one_reader, args=args, kwargs=kwargs)
    t.start()
    return t


def run_threads(threads):
    for t in threads:
        t.join()


def steady_deaf(addr, tally, held):
    threads = []
    start = time.monotonic()
    for i in range(80):
        at = start + i * 0.1
        time.sleep(max(0.0, at - time.monotonic()))
        if i % 5 == 0:
            deaf(addr, f"/{512 * KIB}", held)
        threads.append(started(addr, 64 * KIB, tally, "full-speed"))
    run_threads(threads)


def kinds(addr, tally, held, deaf_clients=2):
    for _ in range(deaf_clients):
        deaf(addr, f"/{512 * KIB}", held)
    time.sleep(0.1)
    size = 64 * KIB
    specs = [("pipelined", dict(count=3, pipelined=True)),
             ("keep-alive", dict(count=3)),
             ("4KiB/100ms", dict(chunk=4 * KIB, every=0.1)),
             ("4s pause", dict(pause=4.0))]
    run_threads([started(addr, size, tally, kind, **kw) for _ in range(3) for kind, kw in specs])


def stream_deaf(addr, tally, held):
    for _ in range(8):
        deaf(addr, f"/stream/{4096 * KIB}", held)
    # The server ends their replies once they stall (it prints how long each
    # held its thread); wait past that.
    time.sleep(16)


PROBES = {"steady-deaf": steady_deaf, "kinds": kinds, "stream-deaf": stream_deaf}


def main():
    name, _, count = sys.argv[2].partition(":") if len(sys.argv) == 3 else ("", "", "")
    if name not in PROBES or (count and (name != "kinds" or not count.isdigit())):
        sys.exit(__doc__)
    addr, probe = sys.argv[1], sys.argv[2]
    tally, held = Tally(), []
    if count:
        kinds(addr, tally, held, int(count))
    else:
        PROBES[probe](addr, tally, held)
    print(f"{probe}: {tally.line()}")
    for s in held:
        s.close()
    print(f"clients held: {len(held)}")


if __name__ == "__main__":
    main()
