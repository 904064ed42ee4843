#!/usr/bin/env bash
# Builds every libFuzzer target fuzz/NAME_fuzz.cpp with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each for SECONDS on a working
# corpus in BUILD_DIR seeded from fuzz/corpus/NAME/. Crashing inputs are left
# in BUILD_DIR as NAME-crash-*. Exits non-zero when a target fails.
#
# Usage: fuzz/build_and_run.sh BUILD_DIR SECONDS [NAME...]
#   NAME limits the run to the given targets; CXX picks the compiler
#   (default clang++; clang 14 or later).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [NAME...]" >&2
  exit 2
fi
build_dir=$(mkdir -p "$1" && cd "$1" && pwd)
seconds=$2
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-clang++}

# The sources each target needs besides its own file (globs relative to the
# repository), and the libraries it links. Add a case for each new target.
sources_for() {
  case "$1" in
    scanner) echo "src/pii/*.cpp src/platform/crypto.cpp src/platform/unicode_text.cpp tests/support/pii/reference_scanner.cpp" ;;
    parser) echo "src/schema/dovoz_verdict.cpp src/platform/unicode_text.cpp src/platform/json.cpp" ;;
    agent_check) echo "src/agent/agent_response_check.cpp src/pii/regex.cpp src/platform/unicode_text.cpp src/platform/utf8_text.cpp src/platform/json.cpp" ;;
    json) echo "src/platform/json.cpp" ;;
    url) echo "src/platform/url.cpp src/platform/utf8_text.cpp" ;;
    *) return 1 ;;
  esac
}
libraries_for() {
  case "$1" in
    scanner) echo "-lpcre2-8 -lcrypto" ;;
    parser) echo "" ;;
    agent_check) echo "-lpcre2-8" ;;
    json) echo "" ;;
    url) echo "-lidn2" ;;
    *) return 1 ;;
  esac
}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for file in "$top"/fuzz/*_fuzz.cpp; do
    name=$(basename "$file" _fuzz.cpp)
    targets+=("$name")
  done
fi

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -I"$top/src" -I"$top/tests")

status=0
for name in "${targets[@]}"; do
  if ! sources=$(sources_for "$name") || ! libraries=$(libraries_for "$name"); then
    echo "fuzz target '$name' has no source list in $0" >&2
    exit 2
  fi
  files=("$top/fuzz/${name}_fuzz.cpp")
  for pattern in $sources; do
    # Globs expand against the repository root.
    for file in "$top"/$pattern; do
      files+=("$file")
    done
  done
  binary="$build_dir/${name}_fuzz"
  echo "== building $binary"
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "${files[@]}" $libraries -o "$binary"

  corpus="$build_dir/${name}-corpus"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  dictionary=()
  [ -f "$top/fuzz/$name.dict" ] && dictionary=(-dict="$top/fuzz/$name.dict")
  echo "== running $name for $seconds s"
  if ! "$binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
      "${dictionary[@]}" -artifact_prefix="$build_dir/${name}-crash-" "$corpus" "${seeds[@]}"; then
    echo "== $name failed; see $build_dir/${name}-crash-*" >&2
    status=1
  fi
done
exit $status
