#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each, one after the other, for FUZZ_SECONDS
# (default 60) on the committed seed corpus plus what earlier runs found. A crash, leak, timeout or
# out-of-memory stops the run and prints the reproducer's path. FUZZ_TARGETS picks a subset.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLVANE_FUZZ=ON -DQUILLVANE_TESTS=OFF -DQUILLVANE_UI=OFF -DQUILLVANE_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build"

targets=${FUZZ_TARGETS:-$(cat "$build/fuzz_targets.txt")}
for t in $targets; do
    # New inputs go to the build folder's corpus; the committed seeds are only read.
    work="$build/fuzz-corpus/$t"
    artifacts="$build/fuzz-artifacts/$t"
    mkdir -p "$work" "$artifacts"
    echo "== fuzz $t for ${seconds}s"
    log="$build/fuzz-$t.log"
    if ! "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -dict=fuzz/quillvane.dict \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz $t FAILED; reproducer(s):" >&2
        ls -1 "$artifacts"/* >&2 2>/dev/null || true
        echo "replay with: $build/fuzz/fuzz_$t <reproducer>; keep it in fuzz/regressions/$t/" >&2
        exit 1
    fi
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
