#!/usr/bin/env bash
# Runs a test program as an unprivileged user. Root reads every file and folder, so a test of what
# happens to an unreadable one can only mean something when it runs as somebody else; as any other
# user the program runs as it is.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- env HOME=/nonexistent "$@"; }
prog=$1
shift
# A checkout under a private folder (a private home, a mktemp folder) is out of nobody's reach:
# nobody then runs a copy of the program from a folder of its own, in a folder it may enter.
if ! as_nobody test -x "$prog"; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  chmod 755 "$dir"
  cp "$prog" "$dir/"
  prog=$dir/$(basename "$prog")
  cd "$dir"
fi
as_nobody "$prog" "$@"
