#!/usr/bin/env bash
# Configures and builds the project as another machine or distribution
# would, in a fresh folder, and checks what the build did.
#
#   build_check.sh compiler-without-cet SOURCE DIR
#       a compiler that refuses -fcf-protection, as GCC does for a target
#       without CET (arm64, ppc64el, s390x): configure and the core build
#       succeed with warnings as errors, without the flag and with the rest
#       of the hardening
#   build_check.sh fortify-3 SOURCE DIR
#       RelWithDebInfo given -D_FORTIFY_SOURCE=3 in CFLAGS and CXXFLAGS: the
#       core builds with warnings as errors and the given level is kept
#   build_check.sh development-package SOURCE DIR
#       a build configured with DOVOZ_DEVELOPMENT_SCRIPTS=ON: CPack refuses
#       to package it, naming the option, before building anything
#
# DOVOZ_BUILD_CHECK_JOBS sets the build's parallel jobs (default 4).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 compiler-without-cet|fortify-3|development-package SOURCE DIR" >&2
  exit 2
fi
check="$1"
source_dir="$2"
dir="$3"
jobs="${DOVOZ_BUILD_CHECK_JOBS:-4}"

rm -rf "$dir"
mkdir -p "$dir"
# The checks give their own flags; none come from the caller's environment.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
core=(-G Ninja -DDOVOZ_WERROR=ON -DDOVOZ_BUILD_SHELL=OFF -DDOVOZ_BUILD_TESTS=OFF -DDOVOZ_BUILD_BENCH=OFF)

fail() {
  echo "build_check $check: $*" >&2
  exit 1
}

# The compile commands of every source of the core.
core_commands() {
  python3 - "$1/compile_commands.json" <<'EOF'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "/src/" in entry["file"]:
        print(entry["command"])
EOF
}

case "$check" in
  compiler-without-cet)
    mkdir "$dir/bin"
    for pair in cc:gcc c++:g++; do
      cat >"$dir/bin/${pair%%:*}" <<EOF
#!/bin/sh
# ${pair#*:} for a target without CET: it refuses -fcf-protection as such a GCC does.
for arg in "\$@"; do
  case "\$arg" in
    -fcf-protection*) echo "cc1: error: '-fcf-protection=full' is not supported for this target" >&2; exit 1 ;;
  esac
done
exec ${pair#*:} "\$@"
EOF
      chmod +x "$dir/bin/${pair%%:*}"
    done
    cmake -S "$source_dir" -B "$dir/build" "${core[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_C_COMPILER=$dir/bin/cc" "-DCMAKE_CXX_COMPILER=$dir/bin/c++" | tee "$dir/configure.log"
    grep -q '^-- Hardening: not supported by this compiler or target: .*CXX:-fcf-protection' "$dir/configure.log" ||
      fail "the configure does not report -fcf-protection as unsupported"
    cmake --build "$dir/build" --target dovoz_core -j "$jobs"
    commands="$(core_commands "$dir/build")"
    [ -n "$commands" ] || fail "no compile command of the core"
    ! grep -q -- '-fcf-protection' <<<"$commands" || fail "a compile command still holds -fcf-protection"
    for flag in -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2; do
      [ "$(grep -c -- "$flag" <<<"$commands")" -eq "$(wc -l <<<"$commands")" ] ||
        fail "not every compile command holds $flag"
    done
    ;;
  fortify-3)
    CFLAGS=-D_FORTIFY_SOURCE=3 CXXFLAGS=-D_FORTIFY_SOURCE=3 \
      cmake -S "$source_dir" -B "$dir/build" "${core[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$dir/build" --target dovoz_core -j "$jobs"
    commands="$(core_commands "$dir/build")"
    [ -n "$commands" ] || fail "no compile command of the core"
    ! grep -q -- '_FORTIFY_SOURCE=2' <<<"$commands" || fail "a compile command defines _FORTIFY_SOURCE=2 too"
    [ "$(grep -c -- '-D_FORTIFY_SOURCE=3' <<<"$commands")" -eq "$(wc -l <<<"$commands")" ] ||
      fail "not every compile command keeps -D_FORTIFY_SOURCE=3"
    ;;
  development-package)
    cmake -S "$source_dir" -B "$dir/build" -G Ninja -DDOVOZ_BUILD_TESTS=OFF -DDOVOZ_BUILD_BENCH=OFF \
      -DDOVOZ_BUILD_SHELL=ON -DDOVOZ_DEVELOPMENT_SCRIPTS=ON >"$dir/configure.log"
    set +e
    (cd "$dir/build" && cpack -G DEB) >"$dir/cpack.log" 2>&1
    status=$?
    set -e
    cat "$dir/cpack.log"
    [ "$status" -ne 0 ] || fail "cpack made a package of a development build"
    grep -q 'DOVOZ_DEVELOPMENT_SCRIPTS=ON' "$dir/cpack.log" || fail "cpack's refusal does not name the option"
    ! ls "$dir/build/package/"*.deb >/dev/null 2>&1 || fail "a package was written"
    [ ! -e "$dir/build/vorsel-dovoz" ] || fail "cpack built the application before refusing"
    ;;
  *)
    fail "unknown check"
    ;;
esac
echo "build_check $check: passed"
rm -rf "$dir"
