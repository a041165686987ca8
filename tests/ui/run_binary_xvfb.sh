#!/usr/bin/env bash
# The real program in a real X server: it shows "Quillvane v2.2" 900 pixels wide and at least 680 high
# (Qt keeps a window as high as its layout needs), with its icon; it runs with core files off, can be
# dragged by its title bar, and exits with status 0 when its close button is clicked. A second run
# without the icon file and with stray arguments opens all the same.
# Argument: the program's path.
set -euo pipefail
bin=$(readlink -f "$1")
source "$(dirname "$0")/../../scripts/xvfb_common.sh"
xvfb_start 1280x1024x24

fail() {
    echo "FAIL: $*" >&2
    [ -f "$XVFB_DIR/app.log" ] && sed 's/^/  app: /' "$XVFB_DIR/app.log" >&2
    exit 1
}

# --- Run 1: from the build folder, icon beside the program.
[ -f "$(dirname "$bin")/icon.ico" ] || fail "icon.ico is not installed beside $bin"
"$bin" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "window did not appear"

read -r x y w h < <(xvfb_geometry "$wid")
[ "$w" = 900 ] && [ "$h" -ge 680 ] || fail "window is ${w}x${h}, expected 900 wide and at least 680 high"
echo "window: ${w}x${h}"
title=$(xprop -id "$wid" _NET_WM_NAME)
[ "$title" = '_NET_WM_NAME(UTF8_STRING) = "Quillvane v2.2"' ] || fail "title: $title"
# Read whole before matching: the icon's pixels are long, and an early-quitting grep would break the pipe.
icon=$(xprop -id "$wid" _NET_WM_ICON)
[[ "$icon" == *"Icon ("* ]] || fail "the window has no icon: ${icon:0:200}"

limits=$(grep '^Max core file size' "/proc/$APP_PID/limits")
read -r soft hard < <(awk '{print $(NF-2), $(NF-1)}' <<<"$limits")
[ "$soft" = 0 ] && [ "$hard" = 0 ] || fail "core file limits: $limits"

# Drag by the title text; the window follows the cursor.
xdotool mousemove --window "$wid" 40 36 mousedown 1
xdotool mousemove_relative --sync 20 10
xdotool mousemove_relative --sync 20 20
xdotool mouseup 1
for i in $(seq 50); do
    read -r nx ny _ _ < <(xvfb_geometry "$wid")
    [ "$nx" = $((x + 40)) ] && [ "$ny" = $((y + 30)) ] && break
    sleep 0.1
done
[ "$nx" = $((x + 40)) ] && [ "$ny" = $((y + 30)) ] || fail "dragged window at $nx,$ny, expected $((x + 40)),$((y + 30))"

xvfb_close_and_expect_exit_0 "$wid"

# --- Run 2: a copy of the program with no icon file beside it, given arguments it does not know.
mkdir "$XVFB_DIR/bare"
cp "$bin" "$XVFB_DIR/bare/quillvane"
"$XVFB_DIR/bare/quillvane" --not-an-option stray-argument >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "window without icon did not appear"
read -r _ _ w h < <(xvfb_geometry "$wid")
[ "$w" = 900 ] && [ "$h" -ge 680 ] || fail "window without icon is ${w}x${h}"
icon=$(xprop -id "$wid" _NET_WM_ICON)
[[ "$icon" != *"Icon ("* ]] || fail "a window without icon file shows an icon"
xvfb_close_and_expect_exit_0 "$wid"

echo "PASS"
