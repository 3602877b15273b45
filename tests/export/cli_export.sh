#!/usr/bin/env bash
# qx-imaging export over a scanned album, read back by exiftool, tiffinfo and jq.
set -euo pipefail
imaging=$1
qxtool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }

# Three photos: two JPEGs made by cjpeg from a generated picture, one RAW (copy mode never decodes it).
mkdir -p "$work/shoot"
python3 - "$work/p.ppm" <<'PY'
import sys
w, h = 96, 64
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 255) // w, (y * 255) // h, 128))
open(sys.argv[1], "wb").write(b"P6 %d %d 255\n" % (w, h) + px)
PY
cjpeg -quality 90 "$work/p.ppm" > "$work/shoot/IMG_0001.jpg"
cjpeg -quality 80 "$work/p.ppm" > "$work/shoot/IMG_0002.jpg"
printf 'not really a raw' > "$work/shoot/IMG_0003.CR2"
data=$work/data
"$qxtool" store --root "$data" --cache "$work/cache" scan "$work/shoot" > "$work/album.json"
album=$(jq -r .id "$work/album.json")
id_of() { jq -r --arg n "$1" '.photos[] | select(.name == $n) | .id' "$work/album.json"; }
a=$(id_of IMG_0001.jpg) b=$(id_of IMG_0002.jpg) raw=$(id_of IMG_0003.CR2)

options() {  # dest, photoIds (JSON), then "key": value pairs
  local dest=$1 ids=$2
  shift 2
  local extra=""
  for kv in "$@"; do extra+=", $kv"; done
  printf '{"dest":"%s","photoIds":%s,"target":"jpeg","copyFiles":false,"writeXmp":false,"includeDevelop":false,"includeCrop":false,"includePairs":false,"xmpBesideOriginals":false,"renderFormat":"jpeg","quality":90,"longEdge":null,"naming":"sequence","prefix":"","marks":[]%s}' \
    "$dest" "$ids" "$extra" | jq -c .  # a repeated key keeps its last value
}

# Numbered JPEGs keep the gap of a missing id; one event per entry after the first.
options "$work/OUT" "[\"$a\",\"0000000000000000\",\"$b\"]" > "$work/seq.json"
"$imaging" export --data "$data" --album "$album" --options "$work/seq.json" --events "$work/events" > "$work/s.json"
expect "$(jq .skipped "$work/s.json")" 1 "skipped"
expect "$(jq .rendered "$work/s.json")" 2 "rendered"
expect "$(ls "$work/OUT" | tr '\n' ' ')" "foto_001.jpg foto_003.jpg " "numbered files"
expect "$(jq -r '.payload.done' "$work/events" | sort -n | tr '\n' ' ')" "0 1 2 " "event counts"
expect "$(jq -r '.event' "$work/events" | sort -u)" "export-progress" "event name"

# Own-name TIFF: 8-bit RGB.
options "$work/OUT2" "[\"$a\"]" '"renderFormat":"tiff"' '"naming":"own"' > "$work/tif.json"
"$imaging" export --data "$data" --album "$album" --options "$work/tif.json" > /dev/null
info=$(tiffinfo "$work/OUT2/IMG_0001.tif" 2>/dev/null)
grep -q 'Bits/Sample: 8' <<<"$info" || fail "tiff bits: $info"
grep -q 'Samples/Pixel: 3' <<<"$info" || fail "tiff samples: $info"

# Copies with develop settings: the RAW's sidecar has the absolute temperature.
jq --arg r "$raw" '(.photos[] | select(.id == $r) | .edit) = {"temp": 10, "tint": 3}' "$work/album.json" |
  "$qxtool" store --root "$data" --cache "$work/cache" save > /dev/null
options "$work/OUT3" "[\"$raw\",\"$a\"]" '"target":"lightroom-classic"' '"copyFiles":true' '"writeXmp":true' \
  '"includeDevelop":true' "\"marks\":[{\"id\":\"$raw\",\"rating\":4,\"pick\":1,\"color\":\"red\"},{\"id\":\"$a\",\"rating\":2,\"pick\":-1,\"color\":null}]" > "$work/copy.json"
"$imaging" export --data "$data" --album "$album" --options "$work/copy.json" > "$work/c.json"
expect "$(jq .copied "$work/c.json")" 2 "copied"
expect "$(jq .xmpWritten "$work/c.json")" 2 "xmpWritten"
expect "$(exiftool -s3 -XMP-crs:ColorTemperature "$work/OUT3/IMG_0003.xmp")" 5750 "temperature"
expect "$(exiftool -s3 -XMP-xmp:Label "$work/OUT3/IMG_0003.xmp")" Red "label"
expect "$(exiftool -s3 -XMP-xmp:Rating "$work/OUT3/IMG_0001.jpg")" -1 "embedded rating of a reject"
cmp -s "$work/shoot/IMG_0003.CR2" "$work/OUT3/IMG_0003.CR2" || fail "the RAW copy differs"

# Errors: an unknown album, a bad options file.
if "$imaging" export --data "$data" --album fedcba9876543210 --options "$work/seq.json" 2> "$work/err"; then
  fail "an unknown album was exported"
fi
grep -q 'álbum não encontrado' "$work/err" || fail "unknown album message: $(cat "$work/err")"
echo '{"dest": 3}' > "$work/bad.json"
"$imaging" export --data "$data" --album "$album" --options "$work/bad.json" > /dev/null 2>&1 && fail "bad options accepted"
echo "cli export: ok"
