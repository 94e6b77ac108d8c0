#!/usr/bin/env bash
# The application on a real X11 desktop (a virtual one, Xvfb): it starts with no snapshot
# option, opens its one window, the window manager is told the window's floor, and a window made
# smaller from outside (nothing holds the floor without a window manager) grows back to it.
#   desktop_start_test.sh APP
set -euo pipefail
app="${1:?usage: desktop_start_test.sh APP}"
for tool in Xvfb xwininfo xprop xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 77; }
done
source "$(dirname "${BASH_SOURCE[0]}")/../support/work_folder.sh"

# Xvfb picks a free display itself and writes its number once it is ready.
exec 5<> >(:)
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 -u 5 display || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
# The number can come before the server takes connections on a busy machine: wait until it
# answers, so that the application meets a display that is there.
for _ in $(seq 300); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.1
done
xwininfo -root >/dev/null 2>&1 || { echo "the display :$display does not answer"; cat "$work/xvfb.log"; exit 1; }

# The X keyboard library copies names with strndup from buffers that are not NUL-terminated,
# which is correct; the sanitizer's strict string checks take that for an overflow.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi

mkdir -p "$work/home/lib" "$work/runtime"
chmod 700 "$work/runtime"
# No session bus runs here: without an address the bus library tries to launch one through the
# display when the window's accessibility asks for it, which can hang the start. An address where
# nothing listens fails at once, as on a desktop without a bus.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/no-bus" \
    QT_QPA_PLATFORM=xcb "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# The tree lists windows before they are mapped, and Qt may make the native window before it
# is shown and given its size hints: wait for a viewable window that carries a minimum size.
window="" hints="" min_w="" min_h=""
for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null ||
        { echo "the application ended"; cat "$work/app.log" "$work/xvfb.log"; exit 1; }
    for candidate in $(xwininfo -root -tree 2>/dev/null |
        awk '/"vusk-image-manager"/ && $3 !~ /^1x1/ {print $1}' || true); do
        xwininfo -id "$candidate" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
        window=$candidate
        hints=$(xprop -id "$window" WM_NORMAL_HINTS 2>/dev/null || true)
        read -r min_w min_h < <(echo "$hints" |
            sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p') || true
        [[ -n "${min_w:-}" ]] && break 2
    done
    sleep 0.1
done
[[ -n "$window" ]] || { echo "no window appeared"; cat "$work/app.log"; exit 1; }
echo "$hints"
# The floor is the content's: a menu bar may add to its height, never take from it.
if [[ -z "${min_w:-}" ]] || ((min_w != 1160 || min_h < 600)); then
    echo "the window's minimum size is not the floor of 1160 x 600"
    exit 1
fi

# Too narrow from outside: the width grows back to the floor, the height stays as it was set.
size_of() {
    xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}
tall=$((min_h + 100))
xdotool windowsize "$window" 1000 "$tall"
size=""
for _ in $(seq 100); do
    size=$(size_of)
    [[ "$size" == "1160x$tall" ]] && break
    sleep 0.1
done
if [[ "$size" != "1160x$tall" ]]; then
    echo "a window made 1000 x $tall from outside is $size, not 1160 x $tall"
    exit 1
fi
kill -0 "$app_pid" || { echo "the application ended"; exit 1; }
echo "desktop start: ok"
