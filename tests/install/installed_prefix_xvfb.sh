#!/usr/bin/env bash
# The installed form: `cmake --install` into a temporary prefix gives the expected tree and a window that
# starts from it (scripts/check_installed.sh). Then the installed window runs a job over a folder that
# holds the whole installation beside the user's files: every other file becomes a container, but the
# program's resource folder and the running program stay exactly as installed.
# Argument: the build folder.
set -euo pipefail
build=$(readlink -f "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/xvfb_common.sh"
xvfb_start 1280x1024x24

fail() {
    echo "FAIL: $*" >&2
    [ -f "$XVFB_DIR/app.log" ] && sed 's/^/  app: /' "$XVFB_DIR/app.log" >&2
    exit 1
}

job="$XVFB_DIR/job"
prefix="$job/opt/quillvane"
cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$root/scripts/check_installed.sh" "$prefix"

printf 'my notes\n' >"$job/notes.txt"
mkdir "$job/photos"
head -c 200000 /dev/urandom >"$job/photos/raw.bin"
mkdir "$XVFB_DIR/installed"
cp -a "$prefix/bin/quillvane" "$prefix/share/quillvane/icon.ico" "$XVFB_DIR/installed/"
kept=("$prefix/bin/quillvane" "$prefix/share/quillvane/icon.ico")
to_encrypt=$(($(find "$job" -type f | wc -l) - ${#kept[@]}))

users_files_gone() {
    [ ! -e "$job/notes.txt" ] && [ ! -e "$job/photos/raw.bin" ]
}

cd "$XVFB_DIR"
"$prefix/bin/quillvane" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "installed window did not appear"
sleep 0.5
xvfb_fill_job "$job" "correct horse battery staple"
xvfb_press_encrypt
xvfb_wait_for_job users_files_gone

cmp -s "$prefix/share/quillvane/icon.ico" "$XVFB_DIR/installed/icon.ico" || fail "the resource folder's icon was changed"
cmp -s "$prefix/bin/quillvane" "$XVFB_DIR/installed/quillvane" || fail "the running program was changed"
[ -z "$(find "$prefix/share/quillvane" -name '*.enc')" ] || fail "a container appeared in the resource folder"
grep -rq 'my notes' "$job" && fail "the user's plaintext is still in the folder"
echo "resource folder and running program untouched"
containers=$(find "$job" -type f -not -path '*/.tmp_secure/*' | grep -cE '/[0-9a-f]{32}\.enc$' || true)
[ "$containers" = "$to_encrypt" ] || fail "$containers containers, expected $to_encrypt"
[ "$(find "$job" -type f | wc -l)" = "$((to_encrypt + ${#kept[@]}))" ] || fail "files left over: $(find "$job" -type f)"
echo "encrypted: $to_encrypt files of the folder holding the installation"

xvfb_close_and_expect_exit_0 "$wid"
echo "PASS"
