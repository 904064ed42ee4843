#!/usr/bin/env bash
# Opens a built window (scripts/run.sh builds it first) against an identity
# service. With a configured identity project (the build's entries, the
# VORSEL_FIREBASE_* variables or a saved configuration) the window runs as it
# is; with FIREBASE_AUTH_EMULATOR_HOST already set, against that emulator for
# a demo project. Otherwise the identity-service emulator of tools/firebase runs beside it on
# a free loopback port, for a demo project that needs no credentials and no
# network; its accounts are kept between runs, and it stops when the window
# closes, Ctrl-C included.
#
#   scripts/open_window.sh EXECUTABLE [ARGUMENTS...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -lt 1 ]; then
  echo "usage: scripts/open_window.sh EXECUTABLE [ARGUMENTS...]" >&2
  exit 2
fi
executable="$1"
shift

# The XDG rules ignore a relative data home, as the application does.
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  data_home="$XDG_DATA_HOME"
else
  data_home="$HOME/.local/share"
fi

not_blank() { [[ "$1" =~ [^[:space:]] ]]; }

# Whether the window already has an identity project to talk to.
project_configured() {
  local name
  for name in VORSEL_FIREBASE_PROJECT_ID VORSEL_FIREBASE_API_KEY VORSEL_FIREBASE_AUTH_DOMAIN VORSEL_FIREBASE_APP_ID; do
    if not_blank "${!name:-}"; then
      return 0
    fi
  done
  # The build's entries: the executables sit in the build folder's top.
  local cache
  cache="$(dirname "$executable")/CMakeCache.txt"
  if [ -f "$cache" ] && grep -Eq '^DOVOZ_FIREBASE_(PROJECT_ID|API_KEY):[A-Z]*=.*[^[:space:]]' "$cache"; then
    return 0
  fi
  # A configuration saved in the settings (written by the application, so
  # one string member per key; read without Node.js, which may be missing).
  local settings="$data_home/com.vorsel.dovoz/settings.json"
  [ -f "$settings" ] && grep -Eq '"(project_id|api_key)"[[:space:]]*:[[:space:]]*"[^"]*[^"[:space:]][^"]*"' "$settings"
}

project="demo-vorsel-dovoz"
# Any key opens the emulator's accounts; it is no credential.
api_key="demo-local-api-key"

if project_configured; then
  exec "$executable" "$@"
fi
# An emulator of the user's own, for the demo project.
if not_blank "${FIREBASE_AUTH_EMULATOR_HOST:-}"; then
  VORSEL_FIREBASE_PROJECT_ID="$project" VORSEL_FIREBASE_API_KEY="$api_key" exec "$executable" "$@"
fi

# Kept between runs: the accounts (the emulator's export), its log and the
# port it last had, which it gets again when that is free, so that a session
# made against it stays its own.
state="$data_home/vorsel-dovoz/identity-emulator"
accounts="$state/accounts"
log="$state/emulator.log"
port_file="$state/port"
mkdir -p "$state"
chmod 700 "$state"
run_dir="$(mktemp -d)"
launcher_pid=""

stop_emulator() {
  # Held off until the accounts are written: a second Ctrl-C, a TERM or a
  # hang-up would otherwise end this script, and the launcher with it,
  # before the export is done.
  trap '' INT TERM HUP
  if [ -n "$launcher_pid" ]; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
    echo "Stopping the identity-service emulator; it saves the accounts first."
    wait "$launcher_pid" 2>/dev/null || true
    launcher_pid=""
  fi
  rm -rf "$run_dir"
}
trap stop_emulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The launcher (scripts/identity_emulator.sh, which the tests use too) picks
# the ports, proves that the emulator answering is its own and serves this
# project, and stops it with an export. It runs in a session of its own, so a
# Ctrl-C reaches it only as the one TERM above, and it ends with this script.
arguments=(--project "$project" --log "$log" --ready-file "$run_dir/ready.json" --accounts "$accounts")
if [ -f "$port_file" ] && read -r last_port <"$port_file" && [[ "$last_port" =~ ^[0-9]+$ ]]; then
  arguments+=(--port "$last_port")
fi
setsid setpriv --pdeathsig TERM bash "$top/scripts/identity_emulator.sh" "${arguments[@]}" </dev/null >/dev/null &
launcher_pid=$!
# It says why on standard error when it cannot start.
until [ -s "$run_dir/ready.json" ]; do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    launcher_pid=""
    exit 1
  fi
  sleep 0.2
done
ready="$(cat "$run_dir/ready.json")"
if ! [[ "$ready" =~ \"host\":\"(127\.0\.0\.1:([0-9]+))\".*\"pid\":([0-9]+) ]]; then
  echo "The identity-service emulator's launcher wrote an unreadable ready file: $ready" >&2
  exit 1
fi
host="${BASH_REMATCH[1]}"
echo "${BASH_REMATCH[2]}" >"$port_file"
emulator_pid="${BASH_REMATCH[3]}"
cat <<TEXT
Identity-service emulator (process $emulator_pid) at http://$host, project $project:
  the accounts are local test accounts, kept in $accounts.
  Verification and password-reset links appear in $log
  and at http://$host/emulator/v1/projects/$project/oobCodes
TEXT

status=0
FIREBASE_AUTH_EMULATOR_HOST="$host" VORSEL_FIREBASE_PROJECT_ID="$project" \
  VORSEL_FIREBASE_API_KEY="$api_key" "$executable" "$@" || status=$?
exit "$status"
