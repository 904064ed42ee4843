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
  # A configuration saved in the settings.
  node -e '
    const fs = require("fs");
    let config = {};
    try { config = JSON.parse(fs.readFileSync(process.argv[1], "utf8")).firebase_config || {}; } catch { process.exit(1); }
    const set = (value) => typeof value === "string" && value.trim() !== "";
    process.exit(set(config.project_id) || set(config.api_key) ? 0 : 1);
  ' "$data_home/com.vorsel.dovoz/settings.json"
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

entry="$top/tools/firebase/node_modules/firebase-tools/lib/bin/firebase.js"
if [ ! -f "$entry" ]; then
  echo "The identity-service emulator is not installed in tools/firebase (scripts/setup.sh installs it)." >&2
  exit 1
fi

# Kept between runs: the accounts (the emulator's export) and its log.
state="$data_home/vorsel-dovoz/identity-emulator"
accounts="$state/accounts"
log="$state/emulator.log"
mkdir -p "$state"
chmod 700 "$state"
run_dir="$(mktemp -d)"
emulator_pid=""

stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    # One signal: the emulator exports its accounts, then ends. A second
    # signal would make it end without them.
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
  rm -rf "$run_dir"
}
trap stop_emulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Three free loopback ports: the Auth emulator, the hub and the log stream
# it runs beside it.
free_ports() {
  node -e '
    const net = require("net");
    const servers = [];
    const next = () => {
      if (servers.length === 3) {
        console.log(servers.map((server) => server.address().port).join(" "));
        servers.forEach((server) => server.close());
        return;
      }
      const server = net.createServer();
      server.listen(0, "127.0.0.1", () => { servers.push(server); next(); });
    };
    next();
  '
}

# Waits until the emulator on port answers that it is ready, while pid lives.
wait_until_ready() {
  node -e '
    const [port, pid] = process.argv.slice(1);
    const deadline = Date.now() + 90000;
    const alive = () => { try { process.kill(Number(pid), 0); return true; } catch { return false; } };
    const poll = async () => {
      while (Date.now() < deadline && alive()) {
        try {
          const answer = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(2000) });
          const body = await answer.json();
          if (body?.authEmulator?.ready === true) process.exit(0);
        } catch {}
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      process.exit(1);
    };
    poll();
  ' "$1" "$2"
}

start_emulator() {
  local auth_port hub_port logging_port
  read -r auth_port hub_port logging_port < <(free_ports)
  cat > "$run_dir/firebase.json" <<JSON
{
  "emulators": {
    "auth": { "host": "127.0.0.1", "port": $auth_port },
    "hub": { "host": "127.0.0.1", "port": $hub_port },
    "logging": { "host": "127.0.0.1", "port": $logging_port },
    "ui": { "enabled": false },
    "singleProjectMode": true
  }
}
JSON
  mkdir -p "$run_dir/home"
  local arguments=(emulators:start --only auth --project "$project" --export-on-exit "$accounts")
  if [ -f "$accounts/firebase-export-metadata.json" ]; then
    arguments+=(--import "$accounts")
  fi
  # Its own session, so Ctrl-C reaches only the window and the emulator gets
  # the one signal above; it ends with this script even when the script is
  # killed. An explicit environment: no login, key or proxy of the user's
  # reaches it, and offline (no update check, no message of the day).
  (
    cd "$run_dir"
    exec setsid setpriv --pdeathsig TERM env -i PATH="$PATH" HOME="$run_dir/home" \
      XDG_CONFIG_HOME="$run_dir/home" TMPDIR="$run_dir" CI=true NO_UPDATE_NOTIFIER=1 NO_COLOR=1 \
      node "$entry" "${arguments[@]}"
  ) </dev/null >>"$log" 2>&1 &
  emulator_pid=$!
  emulator_port="$auth_port"
  wait_until_ready "$auth_port" "$emulator_pid"
}

: >"$log"
emulator_port=""
started=""
# The ports were free a moment before the emulator took them; another
# program may take one in between, and the emulator then ends at once.
for attempt in 1 2 3; do
  if start_emulator; then
    started=1
    break
  fi
  stop_emulator
  run_dir="$(mktemp -d)"
done
if [ -z "$started" ]; then
  echo "The identity-service emulator did not start; its output is in $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi

host="127.0.0.1:$emulator_port"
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
