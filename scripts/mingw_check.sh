#!/usr/bin/env bash
# Syntax check of the Windows-only sources with the mingw-w64 cross compiler: they cannot run here,
# but they must compile.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
files=$(git ls-files '*_win.cpp')
[ -n "$files" ] || exit 0
for f in $files; do
    echo "mingw: $f"
    "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -DUNICODE -D_UNICODE "$f"
done
