# shellcheck shell=bash
# Helpers to run the real program under a private Xvfb server; sourced by the screenshot script and
# the binary's tests. Needs Xvfb, xauth, xdotool, and xdpyinfo and xwininfo (x11-utils).

# Starts a private Xvfb server, exports DISPLAY and XAUTHORITY, and stops the server when the calling
# shell exits. Argument: screen size WxHxDEPTH. Returns only once the server answers requests.
#
# What keeps a server private, so that parallel runs never disturb each other:
# - the server picks a free display itself (-displayfd), so two servers starting at once never share one;
# - it never resets (-noreset): by default an X server tears itself down and rebuilds whenever its last
#   client leaves, and kills every connection still waiting to be accepted at that moment, so a program
#   started just as a helper such as xdotool exits is refused ("could not connect to display");
# - it accepts only clients holding its own random cookie (-auth), so no other process on the machine can
#   connect to it, let alone stop it;
# - only the shell that started it stops it, through the server's process id: bash may run the EXIT trap
#   in a subshell too (a background job killed before it has started its program does), and such a
#   subshell must leave the server and its folder alone.
xvfb_start() {
    if [ -n "${XVFB_PID:-}" ]; then
        echo "xvfb_start: this shell already runs a server (pid $XVFB_PID)" >&2
        return 1
    fi
    local screen=${1:-1280x1024x24} i display=
    XVFB_DIR=$(mktemp -d)
    XVFB_OWNER=$BASHPID
    trap xvfb_stop EXIT
    export XAUTHORITY="$XVFB_DIR/Xauthority"
    : >"$XAUTHORITY"
    # One entry for any display and any host: the number is only known once the server has picked it.
    printf 'ffff 0000  0000  0012 %s  0010 %s\n' "$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')" \
        "$(mcookie)" | xauth -q -f "$XAUTHORITY" nmerge -
    Xvfb -displayfd 3 -auth "$XAUTHORITY" -noreset -nolisten tcp -screen 0 "$screen" \
        3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    # The server writes the number and then a newline once it listens; a line without its newline is
    # not complete yet.
    for i in $(seq 300); do
        if IFS= read -r display <"$XVFB_DIR/display" && [[ $display =~ ^[0-9]+$ ]]; then
            break
        fi
        display=
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$display" ] || { xvfb_fail_start "Xvfb did not report its display"; return 1; }
    export DISPLAY=":$display"
    # The program must talk to this server, not to an offscreen platform inherited from the caller.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    for i in $(seq 300); do
        xdpyinfo >/dev/null 2>&1 && return 0
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    xvfb_fail_start "Xvfb on $DISPLAY does not accept connections"
    return 1
}

xvfb_fail_start() {
    cat "$XVFB_DIR/xvfb.log" >&2
    echo "$1" >&2
}

xvfb_stop() {
    [ "$BASHPID" = "${XVFB_OWNER:-}" ] || return 0
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null || true
    [ -n "${XVFB_DIR:-}" ] && rm -rf "$XVFB_DIR"
    XVFB_PID=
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
    xvfb_expect_exit_0_within 30
}

# --- Driving the window whose id is in $wid, as a user would. The window opens at its layout's size
# (900 wide) in the screen's top-left corner: the rows above the parameters have fixed heights, the
# action row sits at the bottom. Failures go to a `fail` function of the caller.
XVFB_FOLDER_FIELD=(400 86)
XVFB_PASSWORD_FIELD=(400 132)
XVFB_T_FIELD=(200 497)
XVFB_M_FIELD=(460 497)
XVFB_P_FIELD=(760 497)
XVFB_TITLE=(450 37)
xvfb_action_row_y() { echo $(($(xvfb_geometry "$wid" | awk '{print $4}') - 34)); }

xvfb_click_at() {
    xdotool mousemove --window "$wid" "$1" "$2" click 1
    sleep 0.2
}

# Replaces a field's text: click into it, select everything, type.
xvfb_type_into() {
    local x=$1 y=$2 text=$3
    xvfb_click_at "$x" "$y"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "$text"
}

# Fills in folder $1 and password $2, with the smallest Argon2id parameters (t 1, m 32768, p 1).
xvfb_fill_job() {
    xvfb_type_into "${XVFB_FOLDER_FIELD[@]}" "$1"
    xvfb_type_into "${XVFB_PASSWORD_FIELD[@]}" "$2"
    xvfb_type_into "${XVFB_T_FIELD[@]}" 1
    xvfb_type_into "${XVFB_M_FIELD[@]}" 32768
    xvfb_type_into "${XVFB_P_FIELD[@]}" 1
}

# Press a button of the action row, then park the pointer on the title bar.
xvfb_press_encrypt() {
    xvfb_click_at 52 "$(xvfb_action_row_y)"
    xvfb_click_at "${XVFB_TITLE[@]}"
}
# Press Encrypt with a password: the program asks for it again in a second window of its own, where the
# same password $1 and Enter start the job.
xvfb_press_encrypt_confirmed() {
    xvfb_click_at 52 "$(xvfb_action_row_y)"
    local dialog
    dialog=$(xvfb_wait_dialog "$APP_PID" "Confirm password" "Quillvane v2.2") || fail "no password confirmation"
    xvfb_click "$dialog" 170 58
    xdotool type --delay 15 -- "$1"
    xdotool key Return
    xvfb_click_at "${XVFB_TITLE[@]}"
}
xvfb_press_decrypt() {
    xvfb_click_at 140 "$(xvfb_action_row_y)"
    xvfb_click_at "${XVFB_TITLE[@]}"
}

# The colour of one screen pixel as "#RRGGBB".
xvfb_pixel() {
    import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- | awk 'NR == 2 {print $3}' | cut -c1-7
}

# The Encrypt button's face, left of its text: #2B2B2B while enabled, #242424 while a job has it
# locked (the pointer is parked on the title bar, so it never shows its hover colour).
xvfb_encrypt_enabled() {
    local wx wy
    read -r wx wy _ _ < <(xvfb_geometry "$wid")
    [ "$(xvfb_pixel $((wx + 20)) $((wy + $(xvfb_action_row_y))))" = "#2B2B2B" ]
}

# Waits until the command `check` succeeds and the controls are unlocked again, up to 90 seconds.
xvfb_wait_for_job() {
    local check=$1 _
    for _ in $(seq 900); do
        if $check && xvfb_encrypt_enabled; then
            return 0
        fi
        kill -0 "$APP_PID" 2>/dev/null || fail "the program exited during the job"
        sleep 0.1
    done
    fail "job did not finish: $check"
}

# Clicks at ($2, $3) inside window $1 and lets the program react.
xvfb_click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.2
}

# Replaces the text of the field at ($2, $3) in window $1 as a user would: click, select all, type $4.
xvfb_type_into_window() {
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
