#!/usr/bin/env python3
"""A card reading blocks of one image on a kept-alive connection, for the tests and benchmarks
that ask how long the share's other work holds its queue.

  block_reader.py PORT PATH OUT

Asks for the first 512 bytes of PATH on 127.0.0.1:PORT over and over, a millisecond apart, and
appends to OUT one line per request that took 1 ms or more ("UNIX_TIME MILLISECONDS", the time
it was sent) and one line a second ("UNIX_TIME 0 COUNT") that tells it is still reading. Ends
when the share closes the connection or answers anything but 206.

  block_reader.py --longest OUT FROM TO

Prints the longest time in OUT of a request sent from FROM to TO (Unix times), in ms with one
decimal, and the number of requests answered in that time.
"""
import socket
import sys
import time


def longest(out, start, end):
    worst, count = 0.0, 0
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 3 and len(fields) != 2:
                continue
            at = float(fields[0])
            if at < start or at > end:
                continue
            if len(fields) == 3:
                count += int(fields[2])
            else:
                worst = max(worst, float(fields[1]))
    print("%.1f %d" % (worst, count))


def read_reply(sock, pending):
    while b"\r\n\r\n" not in pending:
        more = sock.recv(65536)
        if not more:
            return None, b""
        pending += more
    head, _, rest = pending.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        more = sock.recv(65536)
        if not more:
            return None, b""
        rest += more
    return status, rest[length:]


def read_blocks(port, path, out):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ask = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nRange: bytes=0-511\r\n\r\n" % (path, port)).encode()
    pending = b""
    second, answered = int(time.time()), 0
    with open(out, "a", buffering=1) as f:
        while True:
            sent = time.time()
            began = time.monotonic()
            sock.sendall(ask)
            status, pending = read_reply(sock, pending)
            took = (time.monotonic() - began) * 1000
            if status != 206:
                return
            answered += 1
            if took >= 1:
                f.write("%.6f %.3f\n" % (sent, took))
            if int(sent) != second:
                f.write("%d 0 %d\n" % (second, answered))
                second, answered = int(sent), 0
            time.sleep(0.001)


if __name__ == "__main__":
    if sys.argv[1] == "--longest":
        longest(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    else:
        read_blocks(int(sys.argv[1]), sys.argv[2], sys.argv[3])
