#!/usr/bin/env bash
# Starts the identity-service emulator of tools/firebase for one project and
# keeps it until this process gets SIGINT, SIGTERM or SIGHUP, then stops it
# with an export of its accounts. The one launcher of the emulator: the run
# script and the tests both call it. This front checks what the launcher
# itself needs (Node.js, the installed package) and locks the accounts folder,
# so that each failure is one clear sentence on standard error; the work is
# done by tools/firebase/launch_emulator.mjs, which takes the same options:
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
launcher="$top/tools/firebase/launch_emulator.mjs"
entry="$top/tools/firebase/node_modules/firebase-tools/lib/bin/firebase.js"

accounts=""
arguments=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --accounts) accounts="${2:-}"; shift 2 || shift ;;
    *) shift ;;
  esac
done

if ! command -v node >/dev/null 2>&1; then
  echo "The identity-service emulator cannot start: Node.js is not installed (no \"node\" on PATH; scripts/setup.sh installs it)." >&2
  exit 1
fi
if [ ! -f "$entry" ]; then
  echo "The identity-service emulator cannot start: it is not installed in tools/firebase (scripts/setup.sh installs it)." >&2
  exit 1
fi

if [ -n "$accounts" ]; then
  mkdir -p "$(dirname "$accounts")"
  # Held while the launcher and the emulator live: a second run on the same
  # accounts would export over the first run's new accounts.
  exec 9>>"$accounts.lock"
  if ! flock -n 9; then
    echo "The identity-service emulator cannot start: another run is using the accounts in $accounts; stop it first (its lock is $accounts.lock)." >&2
    exit 1
  fi
fi

exec node "$launcher" "${arguments[@]}"
