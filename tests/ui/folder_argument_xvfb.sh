#!/usr/bin/env bash
# "Open with Quillvane" as a file manager does it: the real program started with a folder as its
# argument, in a real X server. The folder field is filled without typing; a password, small Argon2id
# parameters and Encrypt then turn every file of that folder into a container, and nothing else.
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

tree="$XVFB_DIR/opened folder"
mkdir -p "$tree/sub" "$XVFB_DIR/beside"
printf 'hello, world\n' >"$tree/a.txt"
head -c 200000 /dev/urandom >"$tree/sub/b.bin"
printf 'not part of the job\n' >"$XVFB_DIR/beside/c.txt"
count=$(find "$tree" -type f | wc -l)

all_encrypted() {
    [ "$(find "$tree" -type f -not -path '*/.tmp_secure/*' | grep -cE '/[0-9a-f]{32}\.enc$')" = "$count" ] &&
        [ "$(find "$tree" -type f | wc -l)" = "$count" ]
}

cd "$XVFB_DIR"
# As the desktop entry's "Exec=quillvane %F" starts it: the absolute path as one argument.
"$bin" "$tree" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "window did not appear"
sleep 0.5
# Only the password and the parameters are typed; the folder came with the start.
xvfb_type_into "${XVFB_PASSWORD_FIELD[@]}" "correct horse battery staple"
xvfb_type_into "${XVFB_T_FIELD[@]}" 1
xvfb_type_into "${XVFB_M_FIELD[@]}" 32768
xvfb_type_into "${XVFB_P_FIELD[@]}" 1
xvfb_press_encrypt_confirmed "correct horse battery staple"
xvfb_wait_for_job all_encrypted
grep -rq 'hello, world' "$tree" && fail "plaintext left in the folder"
[ "$(cat "$XVFB_DIR/beside/c.txt")" = "not part of the job" ] || fail "a file outside the folder changed"
echo "encrypted: the $count files of the folder given as argument"

xvfb_close_and_expect_exit_0 "$wid"
echo "PASS"
