#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again:
# it asks apt only for packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libpcre2-dev
  libcpp-httplib-dev libsecret-1-dev libwebkit2gtk-4.1-dev libbrotli-dev
  libidn2-dev uuid-dev
  gnome-keyring dbus-daemon dbus-x11 xvfb xauth iproute2
  chromium
  python3
  # xdg-open: Google sign-in shows its pages in the user's browser.
  xdg-utils
  # EGL: the window asks whether the display's GL is a software rasteriser.
  libegl-dev
  # The icons, the desktop entry and the Debian package, and their checks;
  # xprop and xwininfo read the window's properties in the window tests.
  librsvg2-bin libgdk-pixbuf-2.0-dev desktop-file-utils appstream lintian dpkg-dev x11-utils
  # The package tests run the bundled server on emulated older processors.
  qemu-user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine may carry its own Node.js build; take Debian's only when none is there.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

top="$(cd "$(dirname "$0")/.." && pwd)"
# The interface's packages, and playwright-core for the end-to-end tests.
# Installed again whenever the lock file differs from the one last installed.
for dir in "$top/ui" "$top/tests/e2e"; do
  lock="$dir/package-lock.json"
  stamp="$dir/node_modules/.installed-package-lock.json"
  if [ -f "$lock" ] && ! cmp -s "$lock" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$lock" "$stamp"
  fi
done

# The identity-service emulator that the sign-in tests run against. Its
# install scripts stay off: the only one it would run builds an optional
# native module that the emulator does not use.
dir="$top/tools/firebase"
stamp="$dir/node_modules/.installed-package-lock.json"
if ! cmp -s "$dir/package-lock.json" "$stamp"; then
  (cd "$dir" && npm ci --ignore-scripts --omit=optional --no-audit --no-fund)
  cp "$dir/package-lock.json" "$stamp"
fi
