#!/usr/bin/env bash
# Runs CMD... against a private Secret Service: a fresh D-Bus session bus
# (dbus-run-session) with gnome-keyring-daemon's secrets component, its login
# keyring unlocked with a fixed test password, all under a temporary HOME and
# XDG_RUNTIME_DIR that are removed afterwards. CMD sees
# DOVOZ_REQUIRE_SECRET_SERVICE=1, so tests that need the service fail rather
# than skip when it is missing. Exits with CMD's status.
#
#   scripts/with_secret_service.sh ctest --test-dir build --output-on-failure
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

# Inside the private bus: start the daemon, wait for it, run the command.
if [ "${DOVOZ_SECRET_SERVICE_STAGE:-}" = "inside" ]; then
  unset DOVOZ_SECRET_SERVICE_STAGE
  log="$DOVOZ_SECRET_SERVICE_TMP/gnome-keyring.log"
  # --unlock reads the login keyring's password from standard input and
  # creates that keyring, unlocked, when it does not exist yet.
  printf '%s' "dovoz-test-keyring" \
    | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
  daemon=$!
  trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

  bus_call() {
    dbus-send --session --print-reply=literal "$@" 2>/dev/null || true
  }
  ready=""
  for _ in $(seq 1 500); do
    if ! kill -0 "$daemon" 2>/dev/null; then
      break
    fi
    # NameHasOwner asks the bus itself, so it never starts a second daemon
    # through D-Bus activation while ours is still coming up.
    owner="$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets)"
    if [[ "$owner" == *true* ]]; then
      alias="$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default)"
      if [[ "$alias" == */org/freedesktop/secrets/collection/* ]]; then
        ready=yes
        break
      fi
    fi
    sleep 0.02
  done
  if [ -z "$ready" ]; then
    echo "with_secret_service: the Secret Service did not come up; its log:" >&2
    cat "$log" >&2 || true
    exit 1
  fi

  export DOVOZ_REQUIRE_SECRET_SERVICE=1
  set +e
  "$@"
  status=$?
  set -e
  exit "$status"
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_secret_service: $tool is missing (run scripts/setup.sh)" >&2
    exit 1
  fi
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/dovoz-secret-service-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp" "$tmp/home" "$tmp/runtime"

# The whole bus, and every service it starts, sees the temporary home, so
# no keyring of the real user is read or written.
export HOME="$tmp/home"
export XDG_RUNTIME_DIR="$tmp/runtime"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export DOVOZ_SECRET_SERVICE_TMP="$tmp"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

set +e
DOVOZ_SECRET_SERVICE_STAGE=inside dbus-run-session -- bash "$0" "$@"
status=$?
set -e
exit "$status"
