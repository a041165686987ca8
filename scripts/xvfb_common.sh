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

# Clicks at ($2, $3) inside window $1 and lets the program react.
xvfb_click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.2
}

# Replaces the text of the field at ($2, $3) in window $1 as a user would: click, select all, type $4.
xvfb_type_into() {
    xvfb_click "$1" "$2" "$3"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "$4"
}

# Writes a picture of window $1's rectangle on the screen to $2.
xvfb_shoot() {
    local wx wy ww wh
    read -r wx wy ww wh < <(xvfb_geometry "$1")
    mkdir -p "$(dirname "$2")"
    import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$2"
}

# Prints the id of a second visible top-level window of process $1 titled $2 (a dialog), as
# xvfb_wait_window does; fails unless the main window titled $3 is still there beside it.
xvfb_wait_dialog() {
    local wid
    wid=$(xvfb_wait_window "$1" "$2" "${4:-30}") || return 1
    local main
    main=$(xvfb_wait_window "$1" "$3" 1) || { echo "main window gone while \"$2\" is open" >&2; return 1; }
    [ "$wid" != "$main" ] || return 1
    echo "$wid"
}

# Runs the command given after four numbers and prints how many milliseconds after it the screen's
# rectangle X Y W H first differed from before it (-1 if not within 5 s). One process keeps one connection
# and polls the server directly, so each look takes a few milliseconds, not an image tool's start-up.
xvfb_ms_until_change() {
    python3 - "$@" <<'PY'
import ctypes, subprocess, sys, time
x, y, w, h = (int(v) for v in sys.argv[1:5])
cmd = sys.argv[5:]
lib = ctypes.cdll.LoadLibrary("libX11.so.6")
lib.XOpenDisplay.restype = ctypes.c_void_p
lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
lib.XDefaultRootWindow.restype = ctypes.c_ulong
lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
lib.XGetImage.restype = ctypes.c_void_p
lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
lib.XDestroyImage = None

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int)]

display = lib.XOpenDisplay(None)
root = lib.XDefaultRootWindow(display)
lib.XFree.argtypes = [ctypes.c_void_p]

def grab():
    p = lib.XGetImage(display, root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    img = ctypes.cast(p, ctypes.POINTER(XImage)).contents
    data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    lib.XFree(img.data)
    lib.XFree(p)
    return data

before = grab()
t0 = time.monotonic()
subprocess.run(cmd, check=True)
while time.monotonic() - t0 < 5:
    if grab() != before:
        print(int((time.monotonic() - t0) * 1000))
        sys.exit(0)
    time.sleep(0.005)
print(-1)
PY
}

# Waits up to $1 seconds for the program $APP_PID to end by itself and checks that its exit status is 0.
# Needs a `fail` function in the caller.
xvfb_expect_exit_0_within() {
    local i rc=0
    for i in $(seq $(($1 * 10))); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$APP_PID" 2>/dev/null && fail "still running $1 s later"
    wait "$APP_PID" || rc=$?
    APP_PID=
    [ "$rc" -eq 0 ] || fail "exit status $rc"
}
