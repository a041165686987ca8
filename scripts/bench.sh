#!/usr/bin/env bash
# Runs every benchmark program of a build folder: scripts/bench.sh <build-dir> (default: build).
set -euo pipefail
build=${1:-build}
dir="$build/bench"
if [ ! -d "$dir" ]; then
    echo "bench.sh: no $dir; configure with -DQUILLVANE_BENCH=ON and build first" >&2
    exit 1
fi
# The file benchmark compares with age and gpg: tools of the benchmark, not dependencies of the product.
missing=()
for tool in age gpg; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
        echo "bench.sh: could not install ${missing[*]}; their rows are left out" >&2
fi
status=0
found=0
while IFS= read -r prog; do
    found=1
    echo "== $(basename "$prog")"
    "$prog" || status=1
done < <(find "$dir" -maxdepth 1 -type f -perm -u+x | sort)
if [ "$found" = 0 ]; then
    echo "bench.sh: no benchmark programs in $dir" >&2
    exit 1
fi
exit "$status"
