#!/usr/bin/env bash
# Checks the Debian package as a user gets it: lintian finds no error; apt installs it with its real
# dependencies; the installed tree is complete and its window opens from /usr/bin
# (scripts/check_installed.sh); purging it leaves nothing of it behind. Needs root (or sudo).
# Argument: the .deb.
set -euo pipefail
deb=$(readlink -f "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# As root lintian says so on stderr; only its findings matter.
lintian --fail-on error --info "$deb" 2>/dev/null || fail "lintian reports errors"
echo "lintian: no errors"

if dpkg-query -W -f='${Status}' quillvane 2>/dev/null | grep -q "installed"; then
    fail "quillvane is installed already; this check needs a system without it"
fi
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
files=$(mktemp)
trap 'rm -f "$files"' EXIT
dpkg -L quillvane >"$files"
bash "$root/scripts/check_installed.sh" /usr "$files" || {
    "${sudo[@]}" apt-get purge -y -qq quillvane >/dev/null
    fail "the installed package is not as expected"
}

"${sudo[@]}" apt-get purge -y -qq quillvane >/dev/null
status=$(dpkg-query -W -f='${Status}' quillvane 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "dpkg still knows the package: $status"
left=()
while IFS= read -r f; do
    if [ -e "$f" ] && [ ! -d "$f" ]; then
        left+=("$f")
    fi
done <"$files"
for d in /usr/share/quillvane /usr/share/doc/quillvane; do
    if [ -e "$d" ]; then
        left+=("$d")
    fi
done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "purged: nothing of the package is left"
echo "PASS"
