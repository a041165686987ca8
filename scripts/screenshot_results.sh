#!/usr/bin/env bash
# Shows the results view with sample rows under a private Xvfb server, selects two rows by mouse and
# keyboard as a user would, and writes a picture of the dialog to docs/results_view.png. Argument: the
# results view's test program, which shows the sample dialog when QUILLVANE_SHOW_RESULTS is set
# (default build/tests/ui/ui_results_view_test).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(readlink -f "${1:-build/tests/ui/ui_results_view_test}")
[ -x "$bin" ] || { echo "no program at $bin (build it first: cmake --build build --target ui_results_view_test)" >&2; exit 1; }
source scripts/xvfb_common.sh
xvfb_start 1280x1024x24

QUILLVANE_SHOW_RESULTS=1 "$bin" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Details")
sleep 1
# The second row by mouse, then the next one added with Shift+Down: the selection the picture shows.
xdotool mousemove --window "$wid" 120 92 click 1
sleep 0.2
xdotool key shift+Down
sleep 0.5
read -r x y w h < <(xvfb_geometry "$wid")
mkdir -p docs
import -window root -crop "${w}x${h}+${x}+${y}" +repage docs/results_view.png
# Escape closes the dialog: the program ends by itself.
xdotool key Escape
for _ in $(seq 50); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$APP_PID" 2>/dev/null; then
    echo "the dialog did not close on Escape" >&2
    exit 1
fi
echo "wrote docs/results_view.png (${w}x${h})"
