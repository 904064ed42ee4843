#!/usr/bin/env bash
# Builds the application and opens its window. The window gets the cached
# llama.cpp server build that scripts/test.sh uses, as its local runtime, and
# a local identity-service emulator when no identity project is configured
# (scripts/open_window.sh).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/setup.sh
# A development build in a folder of its own: it also looks for the guard
# exporter in this checkout's scripts folder, which a package must never do,
# so it never shares a folder with scripts/test.sh's package build.
cmake -S . -B build-dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOZ_BUILD_SHELL=ON \
  -DDOVOZ_DEVELOPMENT_SCRIPTS=ON
cmake --build build-dev -j "$(nproc)" --target vorsel-dovoz

# Built once per machine and cached; a server the user named stays in force.
if [ -z "${VORSEL_LLAMA_SERVER_PATH:-}" ]; then
  echo "== llama-server (cached build) =="
  if llama_server="$(bash scripts/build_llama_server.sh)"; then
    export VORSEL_LLAMA_SERVER_PATH="$llama_server"
  else
    echo "warning: llama-server could not be built; the built-in local engine will be missing" >&2
  fi
fi

exec bash scripts/open_window.sh ./build-dev/vorsel-dovoz "$@"
