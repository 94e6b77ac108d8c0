#!/usr/bin/env python3
"""Peers that go away abruptly: each connects to the share on loopback, has its request
answered whole some times in turn on the kept-alive connection, sends it once more, reads some
of that answer and resets the connection (SO_LINGER with a zero timeout), as a card does when
it is switched off in the middle of a download.

    reset_peer.py PORT CASE...

A CASE is READ|REQUEST|ANSWERED: READ is a number of bytes to read of the last answer (0:
none), or "head" for its head; REQUEST is the request's text with each \\r\\n written as "|".
The cases run one after the other; the first that cannot reach the share ends the run with
status 1, naming it."""
import socket
import struct
import sys


def read_head(peer, got):
    while b"\r\n\r\n" not in got:
        chunk = peer.recv(65536)
        if not chunk:
            raise ConnectionError("the share ended the connection")
        got += chunk
    return got


def answered(peer, request):
    """Sends the request and reads its whole answer."""
    peer.sendall(request)
    head, _, body = read_head(peer, b"").partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = peer.recv(65536)
        if not chunk:
            raise ConnectionError("the share ended the connection inside an answer")
        body += chunk


def reset_after(port, read, request, before):
    peer = socket.create_connection(("127.0.0.1", port), timeout=30)
    for _ in range(before):
        answered(peer, request)
    peer.sendall(request)
    got = b""
    if read == "head":
        got = read_head(peer, got)
    else:
        want = int(read)
        while len(got) < want:
            chunk = peer.recv(min(65536, want - len(got)))
            if not chunk:
                break
            got += chunk
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    peer.close()


def main():
    port = int(sys.argv[1])
    for case in sys.argv[2:]:
        read, rest = case.split("|", 1)
        text, before = rest.rsplit("|", 1)
        try:
            reset_after(port, read, text.replace("|", "\r\n").encode(), int(before))
        except OSError as error:
            print("case %s: %s" % (case, error))
            sys.exit(1)


if __name__ == "__main__":
    main()
