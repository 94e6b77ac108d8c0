# The fake catalog site on loopback, for the shell tests of the mirror. Needs $work and pids
# (work_folder.sh) and site_port (share_port.sh).
#   $python                  the Python the tests run, Debian's first
#   start_site ROOT [ARG...]  serves ROOT (made when missing) on a free port, with the site's own
#                            arguments; sets sitePort and siteBase, or ends the test
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
catalogSiteHere="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
start_site() {
    mkdir -p "$1"
    "$python" "$catalogSiteHere/fake_catalog_site.py" --root "$1" "${@:2}" >"$work/ports" \
        2>"$work/site.err" &
    pids+=($!)
    sitePort=$(site_port "$work/ports")
    [[ -n "$sitePort" ]] || { echo "the fake catalog site did not start"; exit 1; }
    siteBase="http://127.0.0.1:$sitePort"
}
