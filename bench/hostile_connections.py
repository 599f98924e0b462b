#!/usr/bin/env python3
"""Hostile connections held open beside a bench: IDLE connections that send
nothing and TRICKLING ones that send a request's header a byte a second,
spread over 20 loopback source addresses (127.0.1.1 to 127.0.1.20), each
opened again when the server closes it. Runs until SIGTERM.
  bench/hostile_connections.py PORT IDLE TRICKLING
"""
import signal
import socket
import sys
import time

port, idle, trickling = (int(a) for a in sys.argv[1:4])
header = b"POST /statistics HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"z" * 100000
sources = ["127.0.1.%d" % i for i in range(1, 21)]
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)


def connect(n):
    s = socket.socket()
    s.bind((sources[n % len(sources)], 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        pass  # a refused or failed one is seen dead and opened again
    s.setblocking(False)
    return s


def alive(s):
    try:
        return s.recv(4096, socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


# [socket, bytes of the header sent; None for an idle one]
crowd = [[connect(n), None] for n in range(idle)] + [[connect(n), 0] for n in range(trickling)]
while running:
    for n, entry in enumerate(crowd):
        s, sent = entry
        if not alive(s):
            s.close()
            entry[0], entry[1] = connect(n), (None if sent is None else 0)
            continue
        if sent is not None:
            try:
                entry[1] += s.send(header[sent:sent + 1])
            except (BlockingIOError, OSError):
                pass
    time.sleep(1)
for s, _ in crowd:
    s.close()
