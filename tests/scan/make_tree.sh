#!/usr/bin/env bash
# Builds the photo tree the scan tests run on: names, links, sizes and times only (no image data).
# Usage: make_tree.sh DIR   (also creates DIR/../outside, the target of the links that leave DIR)
set -euo pipefail
d=$1
mkdir -p "$d" "$d/../outside"
cd "$d"
mkdir -p sub p q a .hidden Dia dia
touch ../outside/o.jpg
touch DSC_1.NEF dsc_1.jpg sub/a.cr2 sub/a.jpg sub/a.jpeg p/a.cr2 p/a.dng p/a.jpg q/a.cr2 q/a.png \
  IMG_0001.JPG photo. README .jpg scan.tar.NEF IMG_10.jpg IMG_9.jpg B.jpg a.jpg a/x.jpg \
  'éa.jpg' 'Éb.jpg' .hidden/x.jpg .dot.jpg Dia/x.nef dia/x.jpg
touch "$(printf 'caf\xe9.jpg')"
truncate -s 24000000 DSC_1.NEF
truncate -s 5000000 dsc_1.jpg
truncate -s 1234 IMG_0001.JPG
touch -d @1700000000.123 new.jpg
touch -d @-100 old.jpg
ln -s . loop
ln -s ../outside ext
ln -s /nonexistent broken.jpg
ln -s ../outside/o.jpg lnk.jpg
