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
if "$tool" develop "$work/quad.jpg" '{"exposure":' "$work/o.jpg" 2>"$work/err"; then fail "broken edit accepted"; fi
expect "$(cat "$work/err")" "edit: EOF while parsing a value at line 1 column 12" "broken edit text"

expect "$("$tool" auto-edit "$work/grey.jpg")" \
  '{"exposure":-0.34,"contrast":20.0,"highlights":-0.0,"shadows":0.0,"whites":20.0,"blacks":-30.0,"temp":0.0,"tint":0.0,"vibrance":10.0,"saturation":0.0,"clarity":0.0,"vignette":0.0,"grayscale":false,"skin":0.0,"eyeBags":0.0,"teeth":0.0,"eyes":0.0,"angle":0.0,"aspect":null,"auto":true,"preset":null}' \
  "auto edit of uniform grey"
echo "cli_develop: ok"
