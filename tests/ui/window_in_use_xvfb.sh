#!/usr/bin/env bash
# The real program in a real X server, as a user meets it:
#  1. a file with a 227-character name during a job: the window stays 900 pixels wide, during and after;
#  2. a wrong password: the report names the reason (pictures kept, with the details' tooltip);
#  3. closing during a heavy Argon2id derivation: the window repaints "Cancelling..." within 0.5 s
#     (measured by reading the status line's pixels from the server), stays open while the worker
#     finishes, then the process exits by itself with status 0 and leaves no half-written file.
# Pictures go to $ARTEFACT_DIR (default: a folder beside the program). Argument: the program's path.
set -euo pipefail
bin=$(readlink -f "$1")
artefacts=${ARTEFACT_DIR:-$(dirname "$bin")/test-artefacts}
source "$(dirname "$0")/../../scripts/xvfb_common.sh"
xvfb_start 1280x1024x24

fail() {
    echo "FAIL: $*" >&2
    [ -f "$XVFB_DIR/app.log" ] && sed 's/^/  app: /' "$XVFB_DIR/app.log" >&2
    [ -n "${wid:-}" ] && xvfb_shoot "$wid" "$artefacts/window_in_use_failure.png" 2>/dev/null
    exit 1
}

TITLE="Quillvane v2.2"
FOLDER_FIELD=("${XVFB_FOLDER_FIELD[@]}")
PASSWORD_FIELD=("${XVFB_PASSWORD_FIELD[@]}")
T_FIELD=("${XVFB_T_FIELD[@]}")
M_FIELD=("${XVFB_M_FIELD[@]}")
P_FIELD=("${XVFB_P_FIELD[@]}")
ENCRYPT=(52 748)
DECRYPT=(140 748)
STATUS_LINE_Y=627 # the status line's middle, as laid out on this screen

width() { xvfb_geometry "$wid" | awk '{print $3}'; }

start_program() {
    "$bin" >"$XVFB_DIR/app.log" 2>&1 &
    APP_PID=$!
    wid=$(xvfb_wait_window "$APP_PID" "$TITLE") || fail "window did not appear"
    sleep 0.5
}

# Types folder, password and parameters; $1 folder, $2 password, $3 t, $4 m.
fill_in() {
    xvfb_type_into_window "$wid" "${FOLDER_FIELD[@]}" "$1"
    xvfb_type_into_window "$wid" "${PASSWORD_FIELD[@]}" "$2"
    xvfb_type_into_window "$wid" "${T_FIELD[@]}" "$3"
    xvfb_type_into_window "$wid" "${M_FIELD[@]}" "$4"
    xvfb_type_into_window "$wid" "${P_FIELD[@]}" 1
}

# Presses Encrypt and answers the confirmation with password $1 and Enter.
encrypt_confirmed() {
    xvfb_click "$wid" "${ENCRYPT[@]}"
    local dialog
    dialog=$(xvfb_wait_dialog "$APP_PID" "Confirm password" "$TITLE") || fail "no password confirmation"
    xvfb_click "$dialog" 170 58
    xdotool type --delay 15 -- "$1"
    xdotool key Return
}

# Waits until no file below $1 is left but containers (and $2 files in all), up to 120 seconds.
wait_encrypted() {
    local i
    for i in $(seq 1200); do
        [ "$(find "$1" -type f -not -path '*/.tmp_secure/*' | grep -cvE '/[0-9a-f]{32}\.enc$')" = 0 ] &&
            [ "$(find "$1" -type f | wc -l)" = "$2" ] && return 0
        kill -0 "$APP_PID" 2>/dev/null || fail "the program exited during the job"
        sleep 0.1
    done
    fail "encryption of $1 did not finish"
}

cd "$XVFB_DIR"

# --- 1. A 227-character name during a job: heavy enough parameters that the job lasts a while.
tree="$XVFB_DIR/long"
mkdir -p "$tree"
long_name="$(printf 'n%.0s' $(seq 223)).bin"
[ ${#long_name} -eq 227 ] || fail "test name is ${#long_name} characters"
head -c 200000 /dev/urandom >"$tree/$long_name"
head -c 1000 /dev/urandom >"$tree/short.bin"
start_program
[ "$(width)" = 900 ] || fail "window starts $(width) wide"
fill_in "$tree" "correct horse" 3 262144
encrypt_confirmed "correct horse"
sleep 0.7
[ "$(width)" = 900 ] || fail "window is $(width) wide during the job"
xvfb_shoot "$wid" "$artefacts/window_long_name.png"
wait_encrypted "$tree" 2
sleep 1
[ "$(width)" = 900 ] || fail "window is $(width) wide after the job"
echo "long name: width 900 during and after the job"

# --- 2. A wrong password: the reasons are in the report; the details show on hover.
xvfb_type_into_window "$wid" "${PASSWORD_FIELD[@]}" "wrong horse"
xvfb_click "$wid" "${DECRYPT[@]}"
for i in $(seq 600); do
    [ "$(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | wc -l)" -ge 1 ] || fail "window gone"
    # The containers stay; the job is over once Encrypt is enabled again (its face is #2B2B2B).
    if [ "$(import -window root -crop 1x1+20+720 +repage -depth 8 txt:- | awk 'NR == 2 {print $3}' | cut -c1-7)" = "#2B2B2B" ]; then
        break
    fi
    sleep 0.1
done
[ "$(find "$tree" -type f -name '*.enc' | wc -l)" = 2 ] || fail "a container was lost after a wrong password"
xdotool mousemove --window "$wid" 450 37
sleep 0.5
xvfb_shoot "$wid" "$artefacts/window_failure_reasons.png"
# Hovering the status line lists each failed file with its reason.
xdotool mousemove --window "$wid" 120 "$STATUS_LINE_Y"
sleep 1.5
xvfb_shoot "$wid" "$artefacts/window_failure_details.png"
echo "wrong password: report kept every container"
xvfb_close_and_expect_exit_0 "$wid"

# --- 3. Closing during a heavy derivation.
tree="$XVFB_DIR/heavy"
mkdir -p "$tree"
head -c 100000 /dev/urandom >"$tree/only.bin"
cp "$tree/only.bin" "$XVFB_DIR/only.orig"
start_program
fill_in "$tree" "pw" 10 262144
encrypt_confirmed "pw"
xdotool mousemove --window "$wid" 450 37
sleep 1.2
read -r wx wy _ _ < <(xvfb_geometry "$wid")
ms=$(xvfb_ms_until_change $((wx + 15)) $((wy + STATUS_LINE_Y - 9)) 860 18 \
    xdotool mousemove --window "$wid" 858 36 click 1)
[ "$ms" -ge 0 ] || fail "the status line did not change within 5 s of the close"
echo "repainted \"Cancelling...\" ${ms} ms after the close"
xvfb_shoot "$wid" "$artefacts/window_closing.png"
[ "$ms" -le 500 ] || fail "repaint took ${ms} ms"
# The worker still derives: the window waits for it, and the process then ends by itself.
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its worker stopped"
xvfb_expect_exit_0_within 120
# Either the file as it was or one whole container; nothing half-written anywhere.
if [ -f "$tree/only.bin" ]; then
    cmp -s "$tree/only.bin" "$XVFB_DIR/only.orig" || fail "the plaintext changed"
    [ "$(find "$tree" -type f | wc -l)" = 1 ] || fail "files left beside the untouched plaintext"
else
    [ "$(find "$tree" -type f | grep -cE '/[0-9a-f]{32}\.enc$')" = 1 ] || fail "no whole container"
fi
[ -z "$(find "$tree" -path '*/.tmp_secure/*' -type f)" ] || fail "temporary files left"
echo "PASS"
