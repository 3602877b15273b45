#!/usr/bin/env bash
# qx-imaging xmp and embed-xmp, read back by exiftool and xmllint.
set -euo pipefail
tool=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }

"$tool" xmp --rating 3 --pick 0 > "$work/p.xmp"
xmllint --noout "$work/p.xmp"
expect "$(exiftool -s3 -XMP-xmp:Rating "$work/p.xmp")" 3 "rating"
grep -q crs:Version "$work/p.xmp" && fail "settings written without develop flags"

"$tool" xmp --rating 2 --temp 10 --tint 3 --raw > "$work/raw.xmp"
xmllint --noout "$work/raw.xmp"
expect "$(exiftool -s3 -XMP-crs:ColorTemperature "$work/raw.xmp")" 5750 "temperature"

"$tool" xmp --exposure 0.5 --aspect 1 --crop --width 6000 --height 4000 > "$work/crop.xmp"
expect "$(exiftool -s3 -XMP-crs:Exposure2012 "$work/crop.xmp")" +0.50 "exposure"
expect "$(exiftool -s3 -XMP-crs:CropLeft "$work/crop.xmp")" 0.166667 "crop left"

"$tool" xmp --rating x >/dev/null 2>&1 && fail "a bad rating was accepted"
"$tool" xmp --bogus 1 >/dev/null 2>&1 && fail "an unknown flag was accepted"

src="$fixtures/photos/Canon_40D.jpg"
if [ -f "$src" ]; then
  "$tool" embed-xmp "$src" "$work/o.jpg" --rating 4 --pick -1
  expect "$(exiftool -s3 -XMP-xmp:Rating "$work/o.jpg")" -1 "embedded rating"
  expect "$(exiftool -s3 -XMP-xmpDM:Pick "$work/o.jpg")" -1 "embedded pick"
  expect "$(exiftool -s3 -EXIF:Model "$work/o.jpg")" "$(exiftool -s3 -EXIF:Model "$src")" "EXIF model"
else
  echo "no fixtures at $fixtures: embed-xmp on a camera file not checked"
fi
"$tool" embed-xmp "$work/missing.jpg" "$work/x.jpg" >/dev/null 2>&1 && fail "a missing input was accepted"
echo "cli peers: ok"
