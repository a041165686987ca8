#!/usr/bin/env bash
# The private X server that the window tests run on stays usable whatever its clients do:
# - a client that arrives just as the last other client leaves is served, even when the server notices
#   both at once (reproduced by stopping the server meanwhile, as a busy machine does);
# - a process without the server's cookie cannot connect;
# - a second start in the same shell is refused instead of orphaning the first server;
# - a subshell that runs the clean-up (bash runs the EXIT trap in a background job killed before it has
#   started its program) leaves the server running.
# Argument (unused): the program's path, as for every script test.
set -euo pipefail
source "$(dirname "$0")/../../scripts/xvfb_common.sh"
xvfb_start 640x480x24

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for round in 1 2 3 4 5; do
    xprop -spy -root >/dev/null 2>&1 &
    spy=$!
    xdpyinfo >/dev/null
    kill -STOP "$XVFB_PID"
    kill "$spy"
    wait "$spy" 2>/dev/null || true
    xdpyinfo >"$XVFB_DIR/late.out" 2>&1 &
    late=$!
    sleep 0.2
    kill -CONT "$XVFB_PID"
    wait "$late" || fail "round $round: a client arriving as the last one left was refused: $(cat "$XVFB_DIR/late.out")"
done
echo "late clients served: 5 of 5"

XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && fail "a client without the cookie was let in"
echo "client without the cookie refused"

first=$XVFB_PID
xvfb_start 640x480x24 2>/dev/null && fail "a second server started in the same shell"
[ "$XVFB_PID" = "$first" ] && kill -0 "$first" || fail "the first server was lost"
xdpyinfo >/dev/null || fail "the first server no longer answers"
echo "second start refused, first server still answers"

(xvfb_stop)
kill -0 "$XVFB_PID" && xdpyinfo >/dev/null || fail "a subshell's clean-up stopped the server"
[ -d "$XVFB_DIR" ] || fail "a subshell's clean-up removed the server's folder"
echo "a subshell's clean-up leaves the server alone"
echo "PASS"
