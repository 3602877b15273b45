#!/usr/bin/env bash
# qx-imaging open and exif, as the developers call them.
set -euo pipefail
tool=$1
fixtures=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if "$tool" open "$work/none.jpg" 2>"$work/err" >"$work/out"; then fail "open of a missing file succeeded"; fi
expect "$(cat "$work/err")" "abrindo $work/none.jpg: No such file or directory" "open error text"
expect "$(cat "$work/out")" "" "nothing on stdout after an error"
expect "$("$tool" exif "$work/none.jpg")" '{"exif":null,"capturedAt":null}' "exif of a missing file"

if [ ! -d "$fixtures" ]; then echo "real camera fixtures absent: $fixtures"; exit 77; fi
expect "$("$tool" open "$fixtures/photos/orientation-portrait_6.jpg")" "450x600" "portrait 6"
expect "$("$tool" open "$fixtures/raw/Canon-R6-pruned.CR3")" "1620x1080" "CR3 preview"
if "$tool" open "$fixtures/raw/sample.cr2" 2>"$work/err"; then fail "cut CR2 opened"; fi
expect "$(cat "$work/err")" "RAW sem preview embutido" "cut CR2"
expect "$("$tool" exif "$fixtures/raw/Canon-R6-pruned.CR3")" \
  '{"exif":{"camera":"Canon EOS R6","lens":"RF70-200mm F2.8 L IS USM","iso":100,"aperture":25.0,"shutter":"1/4s","focal":200.0},"capturedAt":1620822081920}' \
  "CR3 capture data"
echo "cli_open: ok"
