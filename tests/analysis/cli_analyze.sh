#!/usr/bin/env bash
# qx-imaging analyze and analyze-album end to end: files, hashes, sampling, events.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Small 8-bit RGB PNGs: black, a gradient brighter to the right, a noisy one.
python3 - <<'PY'
import random, struct, zlib
def png(path, w, h, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
random.seed(5)
png("black_640x480.png", 640, 480, lambda x, y: (0, 0, 0))
png("grad_right_1024x512.png", 1024, 512, lambda x, y: (x * 255 // 1023,) * 3)
import os
os.mkdir("album3")
for i in range(3):
    png(f"album3/p{i}.png", 200, 150, lambda x, y: [random.randrange(256) for _ in range(3)])
PY

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$tool" analyze black_640x480.png CACHE 00000000000000aa)
grep -qF '"hash":"0000000000000000"' <<<"$out" || fail "black hash: $out"
grep -qF '"width":640' <<<"$out" || fail "black width: $out"
grep -qF '"exif":null' <<<"$out" || fail "black exif: $out"
n=$(djpeg -verbose -verbose CACHE/00000000000000aa_p.jpg 2>&1 >/dev/null | grep -c '1hx1v' || true)
[ "$n" = 3 ] || fail "preview sampling: $n components at 1hx1v"
[ -f CACHE/00000000000000aa_t.jpg ] || fail "no thumbnail"

out=$("$tool" analyze grad_right_1024x512.png CACHE 00000000000000ab)
grep -qF '"hash":"ffffffffffffffff"' <<<"$out" || fail "gradient hash: $out"

if err=$("$tool" analyze black_640x480.png CACHE ../x 2>&1); then fail "a bad id was accepted"; fi
[ "$err" = "identificador de foto inválido: ../x" ] || fail "bad id text: $err"
[ ! -e x_p.jpg ] || fail "a file was written outside the cache"

"$tool" analyze-album --data D --cache C --folder album3 --events ev.jsonl --threads 2 >album.json
head -1 ev.jsonl | grep -qF '"done":0' || fail "first event: $(head -1 ev.jsonl)"
[ "$(grep -c 'analysis-progress' ev.jsonl)" = 4 ] || fail "progress events: $(cat ev.jsonl)"
[ "$(grep -c '"event":"photo-analyzed"' ev.jsonl)" = 3 ] || fail "photo events: $(cat ev.jsonl)"
grep -qF '"photoCount":3' album.json || fail "album: $(cat album.json)"
grep -qE '"analyzedAt":[0-9]+' album.json || fail "no analyzedAt: $(cat album.json)"
[ "$(ls C/*/ | grep -c '_t.jpg$')" = 3 ] || fail "thumbnails: $(ls C/*/)"

# Again without --force: nothing to do, one event 0/0.
"$tool" analyze-album --data D --cache C --folder album3 --events ev2.jsonl >/dev/null
[ "$(wc -l <ev2.jsonl)" = 1 ] && grep -qF '"done":0,"total":0' ev2.jsonl || fail "second run: $(cat ev2.jsonl)"
echo "cli analyze: all passed"
