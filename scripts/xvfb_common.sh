# Helpers to run the real program under a private Xvfb server; sourced by the screenshot script and
# the binary's tests. Needs Xvfb, xdotool and xwininfo (x11-utils).

# Starts Xvfb on the first free display (the server picks it itself, so parallel runs never collide),
# exports DISPLAY and stops the server when the calling shell exits. Argument: screen size WxHxDEPTH.
xvfb_start() {
    local screen=${1:-1280x1024x24}
    XVFB_DIR=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    trap xvfb_stop EXIT
    local i
    for i in $(seq 100); do
        [ -s "$XVFB_DIR/display" ] && break
        sleep 0.1
    done
    [ -s "$XVFB_DIR/display" ] || { cat "$XVFB_DIR/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(tr -d '[:space:]' <"$XVFB_DIR/display")"
    # The program must talk to this server, not to an offscreen platform inherited from the caller.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

xvfb_stop() {
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null || true
    [ -n "${XVFB_DIR:-}" ] && rm -rf "$XVFB_DIR"
    return 0
}

# Prints the id of the visible window of process $1 titled exactly $2, waiting up to $3 seconds.
xvfb_wait_window() {
    local pid=$1 title=$2 timeout=${3:-60} i wid
    for i in $(seq $((timeout * 10))); do
        kill -0 "$pid" 2>/dev/null || { echo "program exited before showing its window" >&2; return 1; }
        for wid in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            if [ "$(xdotool getwindowname "$wid")" = "$title" ]; then
                echo "$wid"
                return 0
            fi
        done
        sleep 0.1
    done
    echo "no window \"$title\" within ${timeout}s" >&2
    return 1
}

# Prints "X Y W H" of window $1 on the screen.
xvfb_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# Clicks the close button of window $1 (right in the title bar: container margin 14 and title-bar
# margins 12/8 around a 32 x 28 button) and checks that the program $APP_PID then exits with status 0.
# Needs a `fail` function in the caller.
xvfb_close_and_expect_exit_0() {
    xdotool mousemove --window "$1" 858 36 click 1
    local i rc=0
    for i in $(seq 300); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$APP_PID" 2>/dev/null && fail "still running after its close button was clicked"
    wait "$APP_PID" || rc=$?
    APP_PID=
    [ "$rc" -eq 0 ] || fail "exit status $rc"
}
