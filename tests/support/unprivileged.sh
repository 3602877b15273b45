#!/usr/bin/env bash
# Runs a test program as an unprivileged user. Root reads every file and folder, so a test of what
# happens to an unreadable one can only mean something when it runs as somebody else; as any other
# user the program runs as it is.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
# nobody must reach the program and the folders it reads; a checkout under a private home would not.
exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- env HOME=/nonexistent "$@"
