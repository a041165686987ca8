#!/usr/bin/env bash
# Checks an installed Quillvane: exactly the expected files under the prefix, the desktop entry and the
# AppStream metadata valid, the theme icons at their sizes, the manual pages, the command line's
# --version when it is built, and the window opening from <prefix>/bin with the icon of its resource
# folder (nothing of the icon lies beside the installed program).
# Arguments: the prefix; optionally a file listing the installed files as absolute paths (default:
# every file below the prefix; for a package, its `dpkg -L` list).
set -euo pipefail
prefix=$(readlink -f "$1")
listing=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/xvfb_common.sh"
app_id=org.torvell.Quillvane

fail() {
    echo "FAIL: $*" >&2
    [ -f "${XVFB_DIR:-}/app.log" ] && sed 's/^/  app: /' "$XVFB_DIR/app.log" >&2
    exit 1
}

# --- The tree: every expected file, nothing else.
expected=(
    bin/quillvane
    share/quillvane/icon.ico
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
    share/doc/quillvane/README.md
    share/doc/quillvane/copyright
    share/doc/quillvane/changelog.gz
)
for size in 16 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for page in "$root"/resources/man/*.1; do
    expected+=("share/man/man1/$(basename "$page").gz")
done
has_cli=false
if [ -f "$root/cli/CMakeLists.txt" ]; then
    has_cli=true
    expected+=(bin/quillvane-cli)
fi

if [ -n "$listing" ]; then
    actual=$(while IFS= read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && echo "${f#"$prefix"/}"; done <"$listing")
else
    actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||')
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(sort <<<"$actual") >&2 ||
    fail "installed files differ from the expected ones (< expected, > installed)"
echo "tree: ${#expected[@]} files, as expected"

# --- Each file is what it claims to be.
desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop entry invalid"
# File managers offer "Open with Quillvane" on folders only when the entry takes paths and names the type.
grep -qx 'Exec=quillvane %F' "$prefix/share/applications/$app_id.desktop" || fail "desktop entry takes no paths"
grep -qx 'MimeType=inode/directory;' "$prefix/share/applications/$app_id.desktop" ||
    fail "desktop entry declares no folder type"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "AppStream metadata invalid"
for size in 16 32 48 64 128 256; do
    file "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size," ||
        fail "icon of size $size is not a ${size}x$size PNG"
done
cmp -s "$prefix/share/quillvane/icon.ico" "$root/resources/icon.ico" || fail "resource folder icon differs"
for page in "$root"/resources/man/*.1; do
    cmp -s <(gzip -dc "$prefix/share/man/man1/$(basename "$page").gz") "$page" ||
        fail "manual page $(basename "$page") differs from its source"
done
echo "desktop entry, metadata, icons and manual pages valid"

if $has_cli; then
    version=$("$prefix/bin/quillvane-cli" --version) || fail "quillvane-cli --version failed"
    [[ "$version" == *2.2* ]] || fail "quillvane-cli --version printed: $version"
    echo "command line: $version"
fi

# --- The installed window, started from the prefix with no icon beside it.
[ ! -e "$prefix/bin/icon.ico" ] || fail "an icon lies beside the installed program"
xvfb_start 1280x1024x24
cd "$XVFB_DIR"
"$prefix/bin/quillvane" >"$XVFB_DIR/app.log" 2>&1 &
APP_PID=$!
wid=$(xvfb_wait_window "$APP_PID" "Quillvane v2.2") || fail "installed window did not appear"
icon=$(xprop -id "$wid" _NET_WM_ICON)
[[ "$icon" == *"Icon ("* ]] || fail "the installed window has no icon: ${icon:0:200}"
xvfb_close_and_expect_exit_0 "$wid"
echo "installed window: shown with the icon of its resource folder, closed with status 0"
echo "PASS"
