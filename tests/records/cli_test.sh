#!/usr/bin/env bash
# The records' behaviour through qxtool, as a shell user checks it.
# usage: cli_test.sh QXTOOL SOURCE_DIR binding|album
set -u
B=$1
SRC=$2
PART=$3
fails=0

# expect NAME EXPECTED_STDOUT EXPECTED_STDERR EXPECTED_RC -- command...
expect() {
  local name=$1 want_out=$2 want_err=$3 want_rc=$4
  shift 5
  local out err rc
  out=$("$@" 2>/tmp/qx_cli_err.$$)
  rc=$?
  err=$(cat /tmp/qx_cli_err.$$)
  if [[ "$out" != "$want_out" || "$err" != "$want_err" || $rc != "$want_rc" ]]; then
    echo "FAIL $name"
    echo "  stdout: $out"
    echo "  want:   $want_out"
    echo "  stderr: $err"
    echo "  want:   $want_err"
    echo "  rc: $rc want $want_rc"
    fails=$((fails + 1))
  fi
}
# ok NAME STDOUT -- cmd / bad NAME STDERR -- cmd
ok() { local n=$1 o=$2; shift 2; expect "$n" "$o" "" 0 "$@"; }
bad() { local n=$1 e=$2; shift 2; expect "$n" "" "$e" 1 "$@"; }
feed() { local text=$1; shift; printf '%s' "$text" | "$@"; }

if [[ $PART == binding ]]; then
  ok edit-size 290 -- bash -c "printf '{}' | '$B' read Edit | wc -c"
  ok edit-hash-default cce5227c69a379c2 -- feed '{}' "$B" edit-hash
  ok edit-hash 4666fada6b94be08 -- feed '{"exposure":0.35,"contrast":15}' "$B" edit-hash
  f32s=""
  for v in 3 1e13 1e-7 0.000001 123456.79 1048576.25 1048576.75 3.4028235e38 -0.0; do f32s+="$("$B" f32 $v) "; done
  ok f32-layout "3.0 1e+13 1e-7 0.000001 123456.79 1048576.2 1048576.8 3.4028235e+38 -0.0 " -- echo -n "$f32s"
  ok f64-layout "1000000000000000.0 1e+16 0.00001 1e-6" -- bash -c "echo \$('$B' f64 1e15) \$('$B' f64 1e16) \$('$B' f64 1e-5) \$('$B' f64 1e-6)"
  ok hex-ids "cbf29ce484222325 e71fa2190541574b 089c4307b54596b7" -- bash -c "echo \$('$B' hex-id '') \$('$B' hex-id abc) \$('$B' hex-id aa)"
  bad face-length "invalid length 2, expected struct Face with 10 elements at line 1 column 5" -- feed '[1,2]' "$B" read Face
  bad rating "invalid value: integer \`256\`, expected u8 at line 1 column 13" -- feed '{"rating":256}' "$B" read UserMark
  bad iso "invalid type: floating point \`3.0\`, expected u32 at line 1 column 10" -- feed '{"iso":3.0}' "$B" read ExifInfo
  ok mark-value '{"rating":5,"pick":1,"color":"red"}' -- feed '[5,1,"red"]' "$B" read UserMark --value
  bad mark-value-short "invalid length 2, expected struct UserMark with 3 elements" -- feed '[5,1]' "$B" read UserMark --value
  FACE='{"x":1,"y":0,"w":0.1,"h":0.12,"score":0.9,"leftEar":0.3,"rightEar":0.31,"sharpness":2,"descriptor":[0.1,-0.25]}'
  ok face '{"x":1.0,"y":0.0,"w":0.1,"h":0.12,"score":0.9,"leftEar":0.3,"rightEar":0.31,"sharpness":2.0,"descriptor":[0.1,-0.25],"landmarks":[]}' -- feed "$FACE" "$B" read Face
  ok face-value '{"descriptor":[0.10000000149011612,-0.25],"h":0.11999999731779099,"landmarks":[],"leftEar":0.30000001192092896,"rightEar":0.3100000023841858,"score":0.8999999761581421,"sharpness":2.0,"w":0.10000000149011612,"x":1.0,"y":0.0}' -- feed "$FACE" "$B" value Face
  E22='[0,0,0,0,0,0,0,0,0,0,0,0,false,0,0,0,0,0,null,false,null,1]'
  bad edit-22 "trailing characters at line 1 column 58" -- feed "$E22" "$B" read Edit
  bad edit-22-value "invalid length 22, expected fewer elements in array" -- feed "$E22" "$B" read Edit --value
  ok presets-empty "0000000   [   ]
0000002" -- bash -c "printf '[]' | '$B' presets-file | od -c"
  ok presets-file "" -- bash -c "'$B' presets-file < '$SRC/tests/records/presets_in.json' | cmp - '$SRC/tests/records/presets_one.json'"
  ok neutral-aspect false -- feed '{"aspect":0}' "$B" neutral
  ok neutral-labels true -- feed '{"auto":true,"preset":"vibrante"}' "$B" neutral
  bad depth "recursion limit exceeded at line 1 column 128" -- bash -c "python3 -c 'print(\"[\"*128 + \"]\"*128)' | '$B' parse-value"
  bad f32-overflow "invalid value: floating point \`1e+39\`, expected f32 at line 1 column 16" -- feed '{"exposure":1e39}' "$B" read Edit
else
  A=$SRC/tests/albums
  ok full-round-trip "" -- bash -c "'$B' read Album < '$A/full.json' | cmp - '$A/full.canonical.json'"
  ok canonical-stable "" -- bash -c "'$B' read Album < '$A/full.canonical.json' | cmp - '$A/full.canonical.json'"
  bad no-photos "missing field \`photos\` at line 1 column 10" -- feed '{"id":"a"}' "$B" read Album
  bad no-id "missing field \`id\` at line 1 column 13" -- feed '{"photos":[]}' "$B" read Album
  bad array-album "invalid type: sequence, expected struct Album at line 1 column 0" -- feed '[]' "$B" read Album
  bad photo21 "invalid length 21, expected struct Photo with 22 elements at line 2 column 130" -- bash -c "'$B' read Album < '$A/photo21.json'"
  ok bad-photo-listed '{"id":"3333333333333333","name":"lista","path":"/p","photoCount":1,"createdAt":5,"updatedAt":6,"analyzedAt":null,"analysisMs":null,"cover":null}' -- bash -c "'$B' read AlbumSummary < '$A/bad_photo.json'"
  bad bad-photo-load "missing field \`size\` at line 3 column 133" -- bash -c "'$B' read Album < '$A/bad_photo.json'"
  ok cull-sorted '"cull":{"a":2.0,"b":1}}' -- bash -c "printf '%s' '{\"id\":\"e71fa2190541574b\",\"name\":\"n\",\"path\":\"/p\",\"photoCount\":0,\"createdAt\":0,\"updatedAt\":0,\"photos\":[],\"cull\":{\"b\":1,\"a\":2.0}}' | '$B' read Album | grep -o '\"cull\":.*'"
  ok photo-value-keys "capturedAt,edit,editedThumb,error,exif,ext,faces,height,id,isRaw,mask,metrics,mtime,name,pairPath,path,preview,relPath,size,thumb,user,width" -- bash -c "'$B' value Photo < '$A/photo_one.json' | python3 -c 'import json,sys; print(\",\".join(json.load(sys.stdin)))'"
  bad arg-patches "invalid args \`patches\` for command \`update_photos\`: invalid length 6, expected fewer elements in array" -- feed '{"patches":[["p",null,null,null,true,1]]}' "$B" arg update_photos patches
  bad arg-missing "invalid args \`id\` for command \`get_album\`: command get_album missing required key id" -- feed '{}' "$B" arg get_album id
  bad arg-options "invalid args \`options\` for command \`export_album\`: invalid type: null, expected struct ExportOptions" -- feed '{"options":null}' "$B" arg export_album options
  ok arg-call '{"provider":"vorn","method":"GET","path":"/me","body":null,"auth":true}' -- feed '{"call":{"provider":"vorn","method":"GET","path":"/me","auth":true}}' "$B" arg auth_api call
  T=$(mktemp -d)
  python3 "$SRC/tests/albums/gen.py" 20 2 > "$T/small.json"
  ok gen-round-trip "" -- bash -c "'$B' read Album < '$T/small.json' > '$T/a.json' && '$B' read Album < '$T/a.json' | cmp - '$T/a.json'"
  expect bench-album-runs "20 photos" "" 0 -- bash -c "'$B' bench-album '$T/small.json' | grep -o '20 photos'"
  rm -rf "$T"
fi
rm -f /tmp/qx_cli_err.$$
if ((fails)); then
  echo "$fails failed"
  exit 1
fi
echo "all passed"
