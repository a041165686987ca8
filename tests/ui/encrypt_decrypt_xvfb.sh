#!/usr/bin/env bash
# A user's whole round trip with the real program in a real X server, driven by xdotool: type a folder
# and a password, type small Argon2id parameters into their fields, press Encrypt, confirm the password
# in the dialog that opens (typed again, then Enter), wait until every
# file of the folder is a container and the window has unlocked its controls, then press Decrypt and
# compare the folder with the original tree byte for byte. A picture of the window after each job is
# kept in $ARTEFACT_DIR (default: a folder beside the program).
# Argument: the program's path.
set -euo pipefail
bin=$(readlink -f "$1")
artefacts=${ARTEFACT_DIR:-$(dirname "$bin")/test-artefacts}
source "$(dirname "$0")/../../scripts/xvfb_common.sh"
xvfb_start 1280x1024x24

fail() {
    echo "FAIL: $*" >&2
    [ -f "$XVFB_DIR/app.log" ] && sed 's/^/  app: /' "$XVFB_DIR/app.log" >&2
    [ -n "${wid:-}" ] && shoot "failure" >&2
    exit 1
}

# Positions inside the window, which opens at its layout's size (900 wide) in the screen's top-left
# corner: the rows above the parameters have fixed heights, the action row sits at the bottom.
FOLDER_FIELD=(400 86)
PASSWORD_FIELD=(400 132)
T_FIELD=(200 469)
M_FIELD=(460 469)
P_FIELD=(760 469)
TITLE=(450 37)
action_row_y() { echo $(($(xvfb_geometry "$wid" | awk '{print $4}') - 34)); }

click_at() {
    xdotool mousemove --window "$wid" "$1" "$2" click 1
    sleep 0.2
}

# Replaces a field's text as a user would: click into it, select everything, type.
type_into() {
    local x=$1 y=$2 text=$3
    click_at "$x" "$y"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "$text"
}

# The colour of one screen pixel as "#RRGGBB".
pixel() {
    import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- | awk 'NR == 2 {print $3}' | cut -c1-7
}

# The Encrypt button's face, left of its text: #2B2B2B while enabled, #242424 while a job has it
# locked (the pointer is parked on the title bar, so it never shows its hover colour).
encrypt_enabled() {
    read -r wx wy _ _ < <(xvfb_geometry "$wid")
    [ "$(pixel $((wx + 20)) $((wy + $(action_row_y))))" = "#2B2B2B" ]
}

shoot() {
    mkdir -p "$artefacts"
    read -r wx wy ww wh < <(xvfb_geometry "$wid")
    import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$artefacts/$1.png"
    echo "picture: $artefacts/$1.png"
}

# Waits until `check` succeeds and the controls are unlocked again, up to 90 seconds.
wait_for_job() {
    local check=$1 i
    for i in $(seq 900); do
        if $check && encrypt_enabled; then
            return 0
        fi
        kill -0 "$APP_PID" 2>/dev/null || fail "the program exited during the job"
        sleep 0.1
    done
    fail "job did not finish: $check"
}

# --- The tree: nested folders, an empty file, spaces and non-ASCII in names, a multi-chunk file.
tree="$XVFB_DIR/my files"
mkdir -p "$tree/sub/deeper"
printf 'hello, world\n' >"$tree/a.txt"
: >"$tree/empty.bin"
printf '# notes\n' >"$tree/sub/Ünïcödé notes.md"
head -c 300000 /dev/urandom >"$tree/sub/deeper/data.bin"
head -c 3000000 /dev/urandom >"$tree/sub/big.raw"
cp -a "$tree" "$XVFB_DIR/original"
count=$(find "$tree" -type f | wc -l)

all_encrypted() {
    [ "$(find "$tree" -type f -not -path '*/.tmp_secure/*' | grep -cE '/[0-9a-f]{32}\.enc$')" = "$count" ] &&
        [ "$(find "$tree" -type f | wc -l)" = "$count" ]
}
all_decrypted() {
    diff -r -x .tmp_secure "$XVFB_DIR/original" "$tree" >/dev/null 2>&1 &&
        [ -z "$(find "$tree" -path '*/.tmp_secure/*' -type f)" ]
}

# Run from a scratch folder: nothing of the run lands in the build tree.
cd "$XVFB_DIR"
"$bin" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "window did not appear"
sleep 0.5
encrypt_enabled || fail "Encrypt does not look enabled at start-up"

type_into "${FOLDER_FIELD[@]}" "$tree"
type_into "${PASSWORD_FIELD[@]}" "correct horse battery staple"
type_into "${T_FIELD[@]}" 1
type_into "${M_FIELD[@]}" 32768
type_into "${P_FIELD[@]}" 1

click_at 52 "$(action_row_y)"
# Encrypting with a password asks for it again in a second window of the program; the same password and
# Enter run the job.
dialog=$(xvfb_wait_dialog "$APP_PID" "Confirm password" "Quillvane v2.2") || fail "no password confirmation"
xvfb_click "$dialog" 170 58
xdotool type --delay 15 -- "correct horse battery staple"
xdotool key Return
click_at "${TITLE[@]}"
wait_for_job all_encrypted
echo "encrypted: $count files"
grep -rq 'hello, world' "$tree" && fail "plaintext left in the folder"
shoot encrypt_finished

# The worker's thread ends right after its report; give it that moment before the next press.
sleep 1
click_at 140 "$(action_row_y)"
click_at "${TITLE[@]}"
wait_for_job all_decrypted
echo "decrypted: tree identical to the original"
shoot decrypt_finished

# Closing the window ends the program normally.
xvfb_close_and_expect_exit_0 "$wid"
echo "PASS"
