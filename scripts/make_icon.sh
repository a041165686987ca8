#!/usr/bin/env bash
# Renders resources/icon.svg at the usual Windows icon sizes and packs them into resources/icon.ico, and
# writes the PNGs of the Linux icon theme (resources/hicolor/<size>x<size>.png).
# Run after editing the SVG; the results are committed so that builds need neither tool.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v convert >/dev/null || { echo "convert missing (apt-get install imagemagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" resources/icon.svg -o "$work/icon_$size.png"
    pngs+=("$work/icon_$size.png")
done
convert "${pngs[@]}" resources/icon.ico
echo "wrote resources/icon.ico"

mkdir -p resources/hicolor
for size in 16 32 48 64 128 256; do
    cp "$work/icon_$size.png" "resources/hicolor/${size}x${size}.png"
done
echo "wrote resources/hicolor/*.png"
