#!/usr/bin/env bash
# Starts the built program under a private Xvfb server and writes a picture of its window to
# docs/screenshot.png. Arguments: the program (default build/app/quillvane); optionally a password to
# type first, for a picture of the strength meter (then docs/screenshot-strength.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(readlink -f "${1:-build/app/quillvane}")
password=${2:-}
[ -x "$bin" ] || { echo "no program at $bin (build it first: make build)" >&2; exit 1; }
source scripts/xvfb_common.sh
xvfb_start 1280x1024x24

out=docs/screenshot.png
"$bin" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2")
# Let the first paint and the stepper heights settle.
sleep 1
if [ -n "$password" ]; then
    out=docs/screenshot-strength.png
    xvfb_click_at "${XVFB_PASSWORD_FIELD[@]}"
    xdotool type --delay 15 -- "$password"
    # The pointer leaves the field, so that no hover colour shows.
    xvfb_click_at "${XVFB_TITLE[@]}"
    sleep 0.5
fi
read -r x y w h < <(xvfb_geometry "$wid")
mkdir -p docs
# Without a compositor the see-through corners show the screen's black; the picture is the window's
# rectangle.
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
echo "wrote $out (${w}x${h})"
