#!/usr/bin/env bash
# Builds everything and runs every test: once as Debian builds a package
# (build type None, dpkg-buildflags, warnings as errors) and once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on the first failure. The tests
# run against a private Secret Service (scripts/with_secret_service.sh).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/setup.sh

jobs="$(nproc)"

# Tests that would skip without what they check against (the real llama.cpp
# server, the identity-service emulator, the ss tool) fail instead. The
# public conformance suites are not part of the source: a clone without
# shared/peers/ beside it skips them, named in the summary at the end,
# except under CI (CI=true), where they fail (tests/support/required_peers.h).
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

echo "== build (as Debian builds a package: build type None, dpkg-buildflags) =="
# This build makes the Debian package, and is configured the way debhelper
# configures one: build type None, with the flags that dpkg-buildflags gives
# a hardened package (packaging/hardening.cmake adds what they leave out).
# They are passed to this configure only, so the sanitizer and fuzz builds
# below do not inherit them, and each time, so a build folder configured
# before keeps no other flags.
debian_flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
debian_flag() { (eval "$debian_flags" && printf '%s' "${!1}"); }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=None -DDOVOZ_WERROR=ON -DDOVOZ_BUILD_SHELL=ON \
  "-DCMAKE_C_FLAGS=$(debian_flag CFLAGS)" "-DCMAKE_CXX_FLAGS=$(debian_flag CXXFLAGS)" \
  "-DDOVOZ_CPPFLAGS=$(debian_flag CPPFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(debian_flag LDFLAGS)" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$(debian_flag LDFLAGS)" "-DCMAKE_MODULE_LINKER_FLAGS=$(debian_flag LDFLAGS)" \
  -DDOVOZ_DEVELOPMENT_SCRIPTS=OFF -DDOVOZ_BUNDLED_LLAMA_SERVER="$llama_server"
cmake --build build -j "$jobs"

echo "== tests (build type None, Debian's flags) =="
scripts/with_secret_service.sh ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log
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
  scripts/with_secret_service.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee build-asan/ctest.log
python3 tests/leftover_processes.py build-asan

# What did not run: outside CI, a public conformance suite that is not beside
# the project skips (tests/support/required_peers.h); it is named here.
echo "== summary =="
python3 tests/skipped_tests.py build build-asan
