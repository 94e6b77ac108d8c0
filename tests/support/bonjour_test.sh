#!/usr/bin/env bash
# The Bonjour announcement, browsed with avahi-browse. Everything runs in a network and mount
# namespace made for the test, with its own D-Bus and Avahi daemons, so no multicast leaves it.
set -euo pipefail

if [[ "${1:-}" != "--inside" ]]; then
    serve="$1"
    [[ $(id -u) -eq 0 ]] || { echo "SKIP: namespaces need root"; exit 77; }
    for tool in unshare ip dbus-daemon avahi-daemon avahi-browse curl; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
    done
    unshare --net --mount true 2>/dev/null || { echo "SKIP: cannot make namespaces here"; exit 77; }
    exec unshare --net --mount bash "$0" --inside "$serve"
fi
serve="$2"

# A private /run for the daemons' sockets and pid files; the host's stays untouched.
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon

# A link that carries multicast, both ends inside the namespace.
ip link set lo up
ip link add vusk0 type veth peer name vusk1
ip addr add 10.77.0.1/24 dev vusk0
ip addr add 10.77.0.2/24 dev vusk1
ip link set vusk0 up
ip link set vusk1 up

source "$(dirname "${BASH_SOURCE[0]}")/work_folder.sh"

dbus-daemon --system --nofork --nopidfile 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.05; done

cat >"$work/avahi.conf" <<CONF
[server]
host-name=vusk-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=vusk0
ratelimit-interval-usec=0
[publish]
publish-workstation=no
publish-hinfo=no
[rlimits]
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do avahi-browse -at -p >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/lib"
"$serve" --library "$work/lib" --port 0 --announce >"$work/log" 2>"$work/err" &
pids+=($!)
"$serve" --library "$work/lib" --port 0 --announce >"$work/log2" 2>"$work/err2" &
pids+=($!)

name="Vusk Images on $(hostname)"
# avahi-browse -p writes spaces as \032 and "#" as \035.
escaped=$(sed -e 's/ /\\032/g' -e 's/#/\\035/g' <<<"$name")
found=""
for _ in $(seq 50); do
    found=$(avahi-browse -rtp _vusk-share._tcp 2>/dev/null | grep '^=' || true)
    [[ $(grep -c . <<<"$found") -ge 2 ]] && break
    sleep 0.2
done
fail() { echo "FAIL: $*"; echo "--- browse"; echo "$found"; echo "--- avahi"; cat "$work/avahi.log"; echo "--- stderr"; cat "$work/err" "$work/err2"; exit 1; }
grep -qF ";$escaped;_vusk-share._tcp;" <<<"$found" || fail "no service named '$name'"
grep -q '"path=/"' <<<"$found" || fail "no TXT record path=/"
# The second share on the same machine took Avahi's alternative name.
grep -qF ";$escaped\\032\\0352;_vusk-share._tcp;" <<<"$found" || fail "no alternative name after the collision"
port=$(sed -n 's/.*share up on port \([0-9]*\).*/\1/p' "$work/log" | head -1)
grep -q ";$port;" <<<"$found" || fail "the announced port is not $port"

# A daemon that is there but answers nothing (stopped): the announcement waits for it on a thread
# of its own, so block reads answer at once and a stop ends the share at once, long before the
# bus gives up on the daemon (25 s a call). Once the daemon runs again, the stopped share's
# announcement is gone.
head -c 143360 /dev/urandom >"$work/lib/Frozen.po"
kill -STOP "${pids[1]}"
frozen_stopped=1
resume() {
    if [[ -n "${frozen_stopped:-}" ]]; then kill -CONT "${pids[1]}" 2>/dev/null || true; fi
    frozen_stopped=""
}
trap 'resume; cleanup' EXIT
"$serve" --library "$work/lib" --port 0 --announce >"$work/log4" 2>"$work/err4" &
frozen=$!
pids+=($frozen)
for _ in $(seq 100); do grep -q "share up on port" "$work/log4" && break; sleep 0.05; done
frozen_port=$(sed -n 's/.*share up on port \([0-9]*\).*/\1/p' "$work/log4" | head -1)
[[ -n "$frozen_port" ]] || fail "no share while avahi-daemon is stopped"
for i in $(seq 0 19); do
    start=$(date +%s%N)
    curl -sf --max-time 10 -r $((i * 512))-$((i * 512 + 511)) "http://127.0.0.1:$frozen_port/Frozen.po" \
        -o "$work/block" || fail "block read $i failed while avahi-daemon is stopped"
    took=$((($(date +%s%N) - start) / 1000000))
    ((took < 3000)) || fail "block read $i took $took ms while avahi-daemon is stopped"
    cmp "$work/block" <(tail -c +$((i * 512 + 1)) "$work/lib/Frozen.po" | head -c 512) ||
        fail "block read $i is wrong"
done
start=$(date +%s%N)
kill -TERM "$frozen"
ended=""
for _ in $(seq 100); do
    # An ended child stays a zombie until it is waited for.
    read -r _ _ state _ <"/proc/$frozen/stat" 2>/dev/null || state=gone
    [[ "$state" == Z || "$state" == gone ]] && { ended=1; break; }
    sleep 0.1
done
[[ -n "$ended" ]] || fail "a stop waits for the stopped avahi-daemon (still running after 10 s)"
took=$((($(date +%s%N) - start) / 1000000))
wait "$frozen" || fail "the share stopped while avahi-daemon is stopped did not end cleanly: $(cat "$work/err4")"
echo "stop with avahi-daemon stopped: $took ms"
resume
# Only the two shares still running are announced once the daemon has caught up.
for _ in $(seq 50); do
    found=$(avahi-browse -rtp _vusk-share._tcp 2>/dev/null | grep '^=' || true)
    [[ $(grep -c . <<<"$found") -eq 2 ]] && break
    sleep 0.2
done
[[ $(grep -c . <<<"$found") -eq 2 ]] || fail "not the two running shares announced after the daemon resumed"

# Without a daemon the share still serves, and says so once on standard error.
kill "${pids[1]}"
wait "${pids[1]}" 2>/dev/null || true
"$serve" --library "$work/lib" --port 0 --announce >"$work/log3" 2>"$work/err3" &
pids+=($!)
for _ in $(seq 100); do grep -q "share up on port" "$work/log3" && break; sleep 0.05; done
grep -q "share up on port" "$work/log3" || fail "no share without avahi-daemon"
[[ $(grep -c "not announced" "$work/err3") -eq 1 ]] || fail "stderr: $(cat "$work/err3")"
grep -q "not announced" "$work/log3" && fail "the share's log speaks of Bonjour"
echo "ok"
