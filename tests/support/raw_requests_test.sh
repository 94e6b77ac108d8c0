#!/usr/bin/env bash
# serve-library read byte for byte, as a card, a browser and a hostile peer write: a block
# write whose length reads two ways never has its body read as a request, requests written
# together are all answered in order wherever the share's reads end, a head of exactly the
# limit is read, a write past an image's end keeps its connection, and any Host goes into the
# links as sent.
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
command -v "$python" >/dev/null || { echo "python3 is missing"; exit 77; }

source "$(dirname "$0")/work_folder.sh"

lib="$work/lib"
mkdir -p "$lib/Games"
head -c 143360 /dev/urandom >"$lib/Games/Lode Runner.po"
cp "$lib/Games/Lode Runner.po" "$work/original.po"

"$serve" --library "$lib" --port 0 >"$work/log" 2>&1 &
pid=$!
pids+=("$pid")
port=$(share_port "$work/log")
[[ -n "$port" ]] || { echo "no port in the log:"; cat "$work/log"; exit 1; }
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }

"$python" - "$port" "$work/original.po" <<'PY' || fail "the share read a request wrongly"
import json, socket, sys, time

port = int(sys.argv[1])
image = open(sys.argv[2], "rb").read()
LIMIT = 262144
PATH = "/Games/Lode%20Runner.po"


class Peer:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data):
        try:
            self.s.sendall(data)
        except OSError:
            pass  # the share may have closed the connection already

    def reply(self):
        while b"\r\n\r\n" not in self.buf:
            got = self.s.recv(65536)
            if not got:
                raise SystemExit("connection ended before a reply head: %r" % self.buf[:200])
            self.buf += got
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = dict(l.split(": ", 1) for l in lines[1:])
        length = int(fields.get("Content-Length", "0"))
        while len(rest) < length:
            got = self.s.recv(65536)
            if not got:
                raise SystemExit("connection ended inside a reply body")
            rest += got
        self.buf = rest[length:]
        return int(lines[0][9:12]), fields, rest[:length]

    # Whether the share ends the connection with nothing more sent.
    def closed(self):
        try:
            return self.s.recv(1) == b""
        except ConnectionResetError:
            return True

    def quiet(self, seconds):
        self.s.settimeout(seconds)
        try:
            got = self.s.recv(1)
        except socket.timeout:
            return True
        finally:
            self.s.settimeout(60)
        self.buf += got
        return False


def put(body, content_range, length_line=None, extra=""):
    length_line = length_line or "Content-Length: %d" % len(body)
    return ("PUT %s HTTP/1.1\r\nHost: share.test\r\nContent-Range: %s\r\n%s%s\r\n\r\n"
            % (PATH, content_range, extra, length_line)).encode("latin-1") + body


def get(path, extra="", host="share.test:8271"):
    return ("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, host, extra)).encode("utf-8")


def fail(why):
    raise SystemExit(why)


# A block write whose length one reader takes for 512 and another for none, its body a PUT of
# the boot block: refused, its connection ended, the hidden write never made.
hidden = put(b"S" * 64, "bytes 0-63/143360")
hidden += b"x" * (512 - len(hidden))
# (Lines are written as bytes: "\xc2\xa0" is a no-break space in UTF-8, "\xa0" its raw byte.)
for line in ["Content-Length: 512, 512", "Content-Length: 512,512", "Content-Length: 0x200",
             "Content-Length: 512.0", "Content-Length: -512", "Content-Length: 512\xc2\xa0",
             "Content-Length: 512\xa0", "Content-Length\x85: 512", "Content-Length\xa0: 512",
             "Content-Length\xc2\x85: 512"]:
    for later in (False, True):
        peer = Peer()
        head = put(b"", "bytes 1024-1535/143360", line)
        peer.send(head if later else head + hidden)
        code, fields, _ = peer.reply()
        if later:
            peer.send(hidden)
        if code != 400 or fields.get("Connection") != "close" or not peer.closed():
            fail("%r answered %d, %s" % (line, code, fields.get("Connection")))

# Two requests in one write, the first padded so that the share's first read ends inside the
# second, or just before or after it: both answered, in order.
def padded(request, total):
    line_end = request.index(b"\r\n") + 2
    fill = total - len(request) - len(b"X-Pad: \r\n")
    return request[:line_end] + b"X-Pad: " + b"p" * fill + b"\r\n" + request[line_end:]


for size in (900, 1000, 1023, 1024, 2000):
    peer = Peer()
    peer.send(padded(get(PATH, "Range: bytes=512-1023\r\n"), size) +
              get(PATH, "Range: bytes=2048-2303\r\n"))
    first, second = peer.reply(), peer.reply()
    if first[0] != 206 or first[2] != image[512:1024]:
        fail("the first of two after %d bytes: %d" % (size, first[0]))
    if second[0] != 206 or second[2] != image[2048:2304]:
        fail("the second of two after %d bytes: %d" % (size, second[0]))
    if not peer.quiet(0.2):
        fail("more than two replies after %d bytes" % size)

# Many requests in one write.
peer = Peer()
peer.send(b"".join(get(PATH, "Range: bytes=%d-%d\r\n" % (i * 300, i * 300 + 99))
                   for i in range(300)))
for i in range(300):
    code, _, body = peer.reply()
    if code != 206 or body != image[i * 300:i * 300 + 100]:
        fail("request %d of 300 in one write: %d" % (i, code))

# A head of exactly 262,144 bytes, its end half a second later: read and answered.
peer = Peer()
start = get("/vusk-volumes.json")[:-2] + b"X-Fill: "
peer.send(start + b"f" * (LIMIT - len(start)))
if not peer.quiet(0.5):
    fail("a head of the limit was answered before its end")
peer.send(b"\r\n\r\n")
if peer.reply()[0] != 200:
    fail("a head of the limit was not read")
# One more byte without the end closes the connection, with no reply.
peer = Peer()
peer.send(start + b"f" * (LIMIT + 1 - len(start)))
if not peer.closed():
    fail("a head past the limit was read")

# A block write past the end of the image: 416, its body read and dropped, the connection kept.
peer = Peer()
peer.send(put(hidden, "bytes 142849-143360/143360") + get(PATH, "Range: bytes=0-15\r\n"))
code, fields, _ = peer.reply()
if code != 416 or fields.get("Connection") != "keep-alive":
    fail("a write past the end answered %d, %s" % (code, fields.get("Connection")))
code, _, body = peer.reply()
if code != 206 or body != image[:16]:
    fail("the request after a write past the end: %d" % code)

# Any Host goes into the links as sent, the documents still JSON; only one past 261 bytes is
# refused.
for host in ['10.0.0.2:', '<b>"x"</b>', 'esc\x1b[2J', 'share\u202etset', 'h\u00e9te:8271']:
    peer = Peer()
    peer.send(get("/vusk-volumes.json", host=host))
    code, _, body = peer.reply()
    urls = [v["url"] for v in json.loads(body.decode("utf-8"))["volumes"]]
    if code != 200 or urls != ["http://%s/Games/Lode%%20Runner.po" % host]:
        fail("the Host %r gave %d, %r" % (host, code, urls))
peer = Peer()
peer.send(get("/vusk-volumes.json", host="h" * 262))
if peer.reply()[0] != 400:
    fail("a Host past 261 bytes was taken")
print("ok")
PY

cmp "$lib/Games/Lode Runner.po" "$work/original.po" || fail "a refused request wrote"
grep -q "PUT Lode Runner.po @0" "$work/log" && fail "a body was read as a request"
kill -INT "$pid"
wait "$pid" || fail "serve-library did not stop cleanly"
echo "ok"
