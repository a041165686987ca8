#!/usr/bin/env bash
# Pictures of the window after a key-file encryption over a tree with a hard link pair, a link, a FIFO
# and one plain file, with backups on, and of its details: docs/window_account.png and
# docs/window_account_details.png. Runs the window's job test on a private Xvfb server. Argument: that
# test program (default build/tests/ui/ui_job_control_test).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(readlink -f "${1:-build/tests/ui/ui_job_control_test}")
[ -x "$bin" ] || { echo "no program at $bin (build it first: cmake --build build --target ui_job_control_test)" >&2; exit 1; }
mkdir -p docs
QT_QPA_PLATFORM=xcb QUILLVANE_SCREENSHOT_DIR="$PWD/docs" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" account_lists_every_entry
echo "wrote docs/window_account.png and docs/window_account_details.png"
