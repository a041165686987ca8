#!/usr/bin/env bash
# Starts the built program under a private Xvfb server and writes a picture of its window to
# docs/screenshot.png. Argument: the program (default build/app/quillvane).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(readlink -f "${1:-build/app/quillvane}")
[ -x "$bin" ] || { echo "no program at $bin (build it first: make build)" >&2; exit 1; }
source scripts/xvfb_common.sh
xvfb_start 1280x1024x24

"$bin" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2")
# Let the first paint and the stepper heights settle.
sleep 1
read -r x y w h < <(xvfb_geometry "$wid")
mkdir -p docs
# Without a compositor the see-through corners show the screen's black; the picture is the window's
# rectangle.
import -window root -crop "${w}x${h}+${x}+${y}" +repage docs/screenshot.png
echo "wrote docs/screenshot.png (${w}x${h})"
