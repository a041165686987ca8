#!/usr/bin/env bash
# A user's whole round trip with the real program in a real X server, driven by xdotool: type a folder
# and a password, type small Argon2id parameters into their fields, press Encrypt, wait until every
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

shoot() {
    mkdir -p "$artefacts"
    read -r wx wy ww wh < <(xvfb_geometry "$wid")
    import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$artefacts/$1.png"
    echo "picture: $artefacts/$1.png"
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
xvfb_encrypt_enabled || fail "Encrypt does not look enabled at start-up"

xvfb_fill_job "$tree" "correct horse battery staple"
xvfb_press_encrypt
xvfb_wait_for_job all_encrypted
echo "encrypted: $count files"
grep -rq 'hello, world' "$tree" && fail "plaintext left in the folder"
shoot encrypt_finished

# The worker's thread ends right after its report; give it that moment before the next press.
sleep 1
xvfb_press_decrypt
xvfb_wait_for_job all_decrypted
echo "decrypted: tree identical to the original"
shoot decrypt_finished

# Closing the window ends the program normally.
xvfb_close_and_expect_exit_0 "$wid"
echo "PASS"
