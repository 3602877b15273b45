#!/usr/bin/env bash
# End-to-end run of `qxtool store` over the tree of tests/scan/make_tree.sh.
# Usage: acceptance.sh QXTOOL MAKE_TREE {scan|documents|files}   (split so each part stays short)
set -uo pipefail
B=$(realpath "$1")
MAKE_TREE=$(realpath "$2")
SECTION=$3
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
R=$W/root C=$W/cache
T=$(realpath -m "$W/photos/shoot")
"$MAKE_TREE" "$T"
S="$B store --root $R --cache $C"
cd "$W"
failures=0

check() {  # description, expected, actual (several lines are compared line by line)
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n' "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

# First scan.
$S scan "$T" > a.json || { echo "FAIL: first scan"; exit 1; }
id=$(jq -r .id a.json)

case $SECTION in
scan)
# Folder path errors.
out=$($S scan /nonexistent 2>&1); rc=$?
check "missing folder" "pasta inválida 1" "$out $rc"
out=$($S scan /nonexistent --chain 2>&1)
check "missing folder chain" "pasta inválida: No such file or directory" "$out"

check "album id is the hex id of the canonical path" "$($B hex-id "$T")" "$id"
check "same album through a trailing slash" "$id" "$($S scan "$T/" | jq -r .id)"
check "same album through a relative path" "$id" "$(cd "$T/.." && $S scan "./shoot" | jq -r .id)"
check "private data folders" $'700\n700\n700' "$(stat -c %a "$R" "$R/albums" "$C")"

# Everything the first document says, one fact a line, in one jq run.
want=$(cat <<EOT
order a.jpg a/x.jpg B.jpg dia/x.jpg Dia/x.nef DSC_1.NEF ext/o.jpg IMG_0001.JPG IMG_10.jpg IMG_9.jpg lnk.jpg new.jpg old.jpg p/a.cr2 p/a.dng q/a.cr2 q/a.png scan.tar.NEF sub/a.cr2 éa.jpg Éb.jpg
count 21 shoot $T
raw-with-twin $T/dsc_1.jpg true nef 24000000
twin-not-a-photo 0
sub-twin-is-a-jpeg true
two-raws-one-jpeg 1 $T/p/a.jpg
png-never-pairs null null
link-path $T/ext/o.jpg
times ["new.jpg",1700000000123] ["old.jpg",0]
jpeg jpg IMG_0001.JPG 1234 0 0 false
non-utf8-skipped 0
new-photo {"rating":null,"pick":null,"color":null} null null null null
EOT
)
got=$(jq -r --arg T "$T" '
  "order " + ([.photos[].relPath]|join(" ")),
  "count \(.photoCount) \(.name) \(.path)",
  (.photos[]|select(.name=="DSC_1.NEF")|"raw-with-twin \(.pairPath) \(.isRaw) \(.ext) \(.size)"),
  "twin-not-a-photo \([.photos[]|select(.name=="dsc_1.jpg")]|length)",
  (.photos[]|select(.relPath=="sub/a.cr2")|"sub-twin-is-a-jpeg \(.pairPath==$T+"/sub/a.jpg" or .pairPath==$T+"/sub/a.jpeg")"),
  ([.photos[]|select(.relPath|startswith("p/"))|.pairPath]|"two-raws-one-jpeg \(map(select(.==null))|length) \(map(select(.!=null))|.[0])"),
  "png-never-pairs " + ([.photos[]|select(.relPath|startswith("q/"))|.pairPath|tostring]|join(" ")),
  (.photos[]|select(.relPath=="ext/o.jpg")|"link-path \(.path)"),
  "times " + ([.photos[]|select(.relPath=="old.jpg" or .relPath=="new.jpg")|[.relPath,.mtime]|tojson]|join(" ")),
  (.photos[]|select(.relPath=="IMG_0001.JPG")|"jpeg \(.ext) \(.name) \(.size) \(.width) \(.height) \(.isRaw)"),
  "non-utf8-skipped \([.photos[].name|select(startswith("caf"))]|length)",
  (.photos[0]|"new-photo \(.user|tojson) \(.metrics) \(.thumb) \(.edit) \(.faces)")' a.json)
check "first scan" "$want" "$got"
check "photo id is the hex id of relPath" "$($B hex-id "sub/a.cr2")" "$(jq -r '.photos[]|select(.relPath=="sub/a.cr2")|.id' a.json)"

# Carry-over: marks, measures and faces survive an unchanged rescan; a changed file keeps marks only.
jq --arg th "$C/$id/x_t.jpg" '.photos[0].user={"rating":5,"pick":1,"color":"red"}
  | .photos[0].edit={"exposure":0.5}
  | .photos[0].metrics={"sharpness":1,"sharpnessGlobal":1,"brightness":0.5,"contrast":0.2,"highlights":0,"shadows":0,"hash":"0000000000000000"}
  | .photos[0].faces=[]
  | .photos[1].metrics=.photos[0].metrics | .photos[1].thumb=$th | .photos[1].width=640
  | .cull={"z":1,"a":[2.5]}' a.json | $S save > saved.json
mkdir -p "$C/$id" && touch "$C/$id/x_t.jpg"
check "save stamps" "21 $C/$id/x_t.jpg" "$(jq -r '"\(.photoCount) \(.cover)"' saved.json)"
$S scan "$T" > b.json
check "unchanged rescan keeps" '5 0.5 true [] "'"$C/$id/x_t.jpg"'" 640 {"a":[2.5],"z":1}' \
  "$(jq -r '[(.photos[0]|.user.rating,.edit.exposure,(.metrics!=null),.faces),(.photos[1]|.thumb,.width),.cull]|map(tojson)|join(" ")' b.json)"
check "album fields kept" "true" "$(jq --slurpfile a a.json '.createdAt==$a[0].createdAt and .name==$a[0].name and .cover=="'"$C/$id/x_t.jpg"'" and .updatedAt>=$a[0].updatedAt' b.json)"
rm "$C/$id/x_t.jpg"
check "deleted cached thumb" "null true 640" "$($S scan "$T" | jq -r '.photos[1]|[.thumb,(.metrics!=null),.width]|map(tojson)|join(" ")')"
touch -d @1700000999 "$T/a.jpg"
check "changed file keeps marks only" "5 0.5 null null 0" \
  "$($S scan "$T" | jq -r '.photos[0]|[.user.rating,.edit.exposure,.metrics,.faces,.width]|map(tojson)|join(" ")')"

# Single file and hidden root.
check "single file album" '"" "cbf29ce484222325" "IMG_0001.JPG" 1' \
  "$($S scan "$T/IMG_0001.JPG" | jq -r '[.photos[0].relPath,.photos[0].id,.name,.photoCount]|map(tojson)|join(" ")')"
mkdir -p "$T/.dotroot" && touch "$T/.dotroot/x.jpg"
check "hidden root folder" "0" "$($S scan "$T/.dotroot" | jq '.photos|length')"

# Folders differing only in letter case are different folders.
check "Dia and dia" "2" "$($S scan "$T" | jq '[.photos[]|select(.relPath|test("^[Dd]ia/"))]|length')"

;;
documents)
# Two more albums, saved after the first.
$S scan "$T/IMG_0001.JPG" >/dev/null
sleep 0.02; mkdir -p "$T/.dotroot" && touch "$T/.dotroot/x.jpg" && $S scan "$T/.dotroot" >/dev/null

# Loading.
for bad in .. '' /etc/passwd ABCDEF0123456789 "$id/../$id"; do
  check "load '$bad'" "álbum não encontrado 1" "$($S load "$bad" 2>&1) $?"
done
check "load missing, chain" "álbum não encontrado: No such file or directory" "$($S load 0123456789abcdef --chain 2>&1)"
check "load" "$id 21" "$($S load "$id" | jq -r '"\(.id) \(.photoCount)"')"

# A failed save leaves the previous document.
cp "$R/albums/$id.json" before.json
mkdir "$R/albums/$id.tmp.json"
out=$($S scan "$T" 2>&1); rc=$?
check "save fails when the temp path is a folder" "1 Is a directory" "$rc $out"
cmp -s "$R/albums/$id.json" before.json; check "previous document intact" "0" "$?"
rmdir "$R/albums/$id.tmp.json"

# Listing.
touch "$R/albums/X.JSON" "$R/albums/0123456789abcdef.tmp.json"
printf '{' > "$R/albums/0123456789abcdef.json"
list=$($S list)
fid=$($B hex-id "$T/IMG_0001.JPG") did=$($B hex-id "$T/.dotroot")
check "list: newest first, junk skipped" "$did $fid $id" "$(jq -r '[.[].id]|join(" ")' <<<"$list")"
sleep 0.02; $S scan "$T" >/dev/null
check "list after a new save, by updatedAt" "$id $did $fid true" \
  "$($S list | jq -r '"\([.[].id]|join(" ")) \([.[].updatedAt] as $u | $u == ($u|sort|reverse))"')"

# Damaged documents are moved aside, never overwritten; other read errors stop the scan.
printf '{"id":' > "$R/albums/$id.json"
$S scan "$T" > c.json; rc=$?
check "scan over a broken document" "0 1" "$rc $(ls "$R/albums" | grep -c "^$id\.json\.bad-[0-9]*$")"
check "broken document kept aside" '{"id":' "$(cat "$R"/albums/"$id".json.bad-*)"
check "broken document not listed" "3" "$($S list | jq length)"
check "new album after a broken one" "true" "$(jq '.photoCount==21 and .photos[0].user.rating==null' c.json)"
rm "$R"/albums/"$id".json.bad-*
printf '{"id":"\xff"}' > "$R/albums/$id.json"
$S scan "$T" >/dev/null
check "non-UTF-8 document kept aside" "1" "$(ls "$R/albums" | grep -c "^$id\.json\.bad-")"
cp "$R/albums/$id.json" good.json
rm "$R/albums/$id.json" && mkdir "$R/albums/$id.json"
out=$($S scan "$T" 2>&1); rc=$?
check "unreadable document stops the scan" "1 Is a directory" "$rc $out"
check "unreadable document left" "dir" "$([ -d "$R/albums/$id.json" ] && echo dir)"
rmdir "$R/albums/$id.json" && cp good.json "$R/albums/$id.json"

;;
files)
# Cache folder and deletion.
check "cache-dir" "$C/$id" "$($S cache-dir "$id")"
check "cache-dir bad id" "álbum não encontrado" "$($S cache-dir ../x 2>&1)"
touch "$C/$id/t.jpg"
$S delete "$id" >/dev/null; r1=$?
$S delete "$id" >/dev/null; r2=$?
check "delete twice" "0 0 gone gone" "$r1 $r2 $([ -e "$C/$id" ] || echo gone) $([ -e "$R/albums/$id.json" ] || echo gone)"

# Presets.
check "no presets file" "[]" "$($S presets-read)"
printf '[]' | $S presets-write >/dev/null
check "empty presets file" "[]" "$(cat "$R/presets.json")"
check "no temp left" "" "$(ls "$R" | grep tmp)"
printf 'x' > "$R/presets.json"
check "corrupt presets" "[]" "$($S presets-read)"
printf '[{"id":"p1","name":"Quente","edit":{"temp":12}}]' | $S presets-write >/dev/null
check "presets round trip" "p1 Quente 12" "$($S presets-read | jq -r '.[0]|"\(.id) \(.name) \(.edit.temp)"')"
check "presets indented" "[" "$(head -n1 "$R/presets.json")"

check "usage error" "1" "$($S frobnicate >/dev/null 2>&1; echo $?)"
;;
*) echo "unknown section $SECTION"; exit 2 ;;
esac

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all store acceptance checks passed"
