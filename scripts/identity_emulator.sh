#!/usr/bin/env bash
# Starts the identity-service emulator of tools/firebase for one project and
# keeps it until this process gets SIGINT, SIGTERM or SIGHUP, then stops it
# with an export of its accounts. The one launcher of the emulator: the run
# script and the tests both call it. This front checks only what the launcher
# itself needs (Node.js, the installed package), so that either missing is one
# clear sentence on standard error, and hands its arguments on untouched to
# tools/firebase/launch_emulator.mjs, which reads them, locks the accounts
# folder and does the work:
#
#   scripts/identity_emulator.sh --project ID --log FILE --ready-file FILE
#       [--accounts DIR] [--port PORT]
#
# When the emulator is proven to be the one it started and to serve the
# project, the ready file holds {"host":"127.0.0.1:PORT","port":PORT,"pid":PID}.
# Exits 0 after a clean stop, non-zero with the cause when the emulator cannot
# start or ends on its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
entry="$top/tools/firebase/node_modules/firebase-tools/lib/bin/firebase.js"

if ! command -v node >/dev/null 2>&1; then
  echo "The identity-service emulator cannot start: Node.js is not installed (no \"node\" on PATH; scripts/setup.sh installs it)." >&2
  exit 1
fi
if [ ! -f "$entry" ]; then
  echo "The identity-service emulator cannot start: it is not installed in tools/firebase (scripts/setup.sh installs it)." >&2
  exit 1
fi

exec node "$top/tools/firebase/launch_emulator.mjs" "$@"
