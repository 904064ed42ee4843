#!/usr/bin/env bash
# Builds the application and opens its window.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOZ_BUILD_SHELL=ON
cmake --build build -j "$(nproc)" --target vorsel-dovoz
exec ./build/vorsel-dovoz "$@"
