#!/usr/bin/env bash
# Builds everything and runs every test: once in the normal configuration
# (warnings as errors) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on the first failure. The tests
# run against a private Secret Service (scripts/with_secret_service.sh).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/setup.sh

jobs="$(nproc)"

# Tests that would skip without what they check against (the real llama.cpp
# server, the public conformance suites, the ss tool) fail instead.
export DOVOZ_REQUIRE_PEERS=1

# The real llama.cpp server for the integration test and the Debian package;
# built once per machine. A failed build is reported here, and the
# real-server tests and the package's server test then fail.
echo "== llama-server (cached build) =="
if llama_server="$(bash scripts/build_llama_server.sh)"; then
  export DOVOZ_REAL_LLAMA_SERVER="$llama_server"
else
  llama_server=""
  echo "warning: llama-server could not be built; the real-server tests will fail" >&2
fi

echo "== build (RelWithDebInfo) =="
# This build also makes the Debian package, so it looks for the guard
# exporter only among the installed resources, never in this checkout.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOZ_WERROR=ON -DDOVOZ_BUILD_SHELL=ON \
  -DDOVOZ_DEVELOPMENT_SCRIPTS=OFF -DDOVOZ_BUNDLED_LLAMA_SERVER="$llama_server"
cmake --build build -j "$jobs"

echo "== tests (RelWithDebInfo) =="
scripts/with_secret_service.sh ctest --test-dir build --output-on-failure -j "$jobs"
# CTest runs this check last too; here it also covers what a test left
# after CTest ended it at its time-out.
python3 tests/leftover_processes.py build

echo "== fuzz (every target in fuzz/, a short fixed time each) =="
bash fuzz/build_and_run.sh build-fuzz "${DOVOZ_FUZZ_SECONDS:-45}"

echo "== build (ASan + UBSan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOVOZ_SANITIZE=ON -DDOVOZ_WERROR=ON \
  -DDOVOZ_BUILD_BENCH=OFF -DDOVOZ_BUILD_SHELL=OFF
cmake --build build-asan -j "$jobs"

echo "== tests (ASan + UBSan) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/with_secret_service.sh ctest --test-dir build-asan --output-on-failure -j "$jobs"
python3 tests/leftover_processes.py build-asan
