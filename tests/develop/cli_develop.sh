#!/usr/bin/env bash
# qx-imaging develop and auto-edit, as the developers call them, on images made here.
set -euo pipefail
tool=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
def ppm(name, w, h, px):
    with open(f"{d}/{name}", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + bytes(v for y in range(h) for x in range(w) for v in px(x, y)))
ppm("quad.ppm", 300, 200, lambda x, y: ((255, 0, 0) if x < 150 else (0, 255, 0)) if y < 100 else ((0, 0, 255) if x < 150 else (255, 255, 255)))
import struct, zlib
def png(name, w, h, px):
    rows = b"".join(b"\0" + bytes(v for x in range(w) for v in px(x, y)) for y in range(h))
    chunk = lambda k, b: struct.pack(">I", len(b)) + k + b + struct.pack(">I", zlib.crc32(k + b))
    with open(f"{d}/{name}", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(f"{d}/{name}.rgb", "wb") as f:
        f.write(bytes(v for y in range(h) for x in range(w) for v in px(x, y)))
png("ramp.png", 64, 48, lambda x, y: (x * 4, y * 5, (x * y) % 256))
with open(f"{d}/grey.ppm", "wb") as f:
    f.write(b"P6 512 512 255\n" + b"\x80" * (512 * 512 * 3))
PY
cjpeg -quality 95 "$work/quad.ppm" >"$work/quad.jpg"
cjpeg -quality 95 "$work/grey.ppm" >"$work/grey.jpg"

expect "$("$tool" develop "$work/quad.jpg" '{"angle":90}' "$work/o.jpg")" "200x133" "turned a quarter"
expect "$("$tool" open "$work/o.jpg")" "200x133" "written size"
expect "$("$tool" develop "$work/quad.jpg" '{"aspect":1.0}' "$work/o.jpg" --long-edge 0)" "1x1" "limit of zero"
faces='[{"x":0.1,"y":0.1,"w":0.3,"h":0.3,"score":0.9,"leftEar":0.3,"rightEar":0.3,"sharpness":1.0,"descriptor":[]}]'
expect "$("$tool" develop "$work/quad.jpg" '{"skin":50.0}' "$work/o.jpg" --mask "$work/quad.jpg" --faces "$faces")" \
  "300x200" "faces without landmarks give no retouch"
marked=${faces/\"descriptor\":[]/\"descriptor\":[],\"landmarks\":[0.2,0.2]}
expect "$("$tool" develop "$work/quad.jpg" '{"skin":50.0}' "$work/o.jpg" --mask "$work/quad.jpg" --faces "$marked")" \
  "300x200 retouched" "a landmarked face retouches"
# .tif is written without loss: a neutral edit of a PNG gives back its exact pixels
expect "$("$tool" develop "$work/ramp.png" '{}' "$work/o.tif")" "64x48" "lossless output"
python3 - "$work" <<'PY' || fail "TIFF pixels differ from the source"
import struct, sys
d = sys.argv[1]
src = open(f"{d}/ramp.png.rgb", "rb").read()
t = open(f"{d}/o.tif", "rb").read()
assert t[:4] == b"II*\0"
ifd = struct.unpack_from("<I", t, 4)[0]
tags = {}
for i in range(struct.unpack_from("<H", t, ifd)[0]):
    tag, typ, count, val = struct.unpack_from("<HHII", t, ifd + 2 + 12 * i)
    size = 2 if typ == 3 else 4
    at = ifd + 2 + 12 * i + 8 if count * size <= 4 else val
    tags[tag] = [struct.unpack_from("<H" if size == 2 else "<I", t, at + k * size)[0] for k in range(count)]
pixels = b"".join(t[o:o + n] for o, n in zip(tags[273], tags[279]))
sys.exit(0 if tags.get(259, [1])[0] == 1 and pixels == src else 1)
PY
if "$tool" develop "$work/quad.jpg" '{"exposure":' "$work/o.jpg" 2>"$work/err"; then fail "broken edit accepted"; fi
expect "$(cat "$work/err")" "edit: EOF while parsing a value at line 1 column 12" "broken edit text"

expect "$("$tool" auto-edit "$work/grey.jpg")" \
  '{"exposure":-0.34,"contrast":20.0,"highlights":-0.0,"shadows":0.0,"whites":20.0,"blacks":-30.0,"temp":0.0,"tint":0.0,"vibrance":10.0,"saturation":0.0,"clarity":0.0,"vignette":0.0,"grayscale":false,"skin":0.0,"eyeBags":0.0,"teeth":0.0,"eyes":0.0,"angle":0.0,"aspect":null,"auto":true,"preset":null}' \
  "auto edit of uniform grey"
echo "cli_develop: ok"
