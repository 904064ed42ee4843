#!/usr/bin/env bash
# Runs the built test suite several times in a row, to find tests that fail
# now and then, and reports each test that failed with how many times, and
# every process that a run left running.
#
#   scripts/stress_tests.sh [-n RUNS] [--asan] [--load] [-j JOBS] [-- CTEST_ARG...]
#
#   -n RUNS   how many runs (default 10)
#   --asan    the sanitizer build (build-asan) instead of build
#   --load    one busy process per core beside each run
#   -j JOBS   CTest's parallel level (default: the number of cores)
#
# The builds are not made here (scripts/test.sh makes them), and the build
# checks (label build), which configure and build afresh, are left out. Each run's
# output is kept in BUILD/stress/<start time>/run-N.log. Exits non-zero when any run
# failed or left a process running.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

runs=10
build=build
load=""
jobs="$(nproc)"
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    --asan) build=build-asan; shift ;;
    --load) load=yes; shift ;;
    -j) jobs="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [-n RUNS] [--asan] [--load] [-j JOBS] [-- CTEST_ARG...]" >&2; exit 2 ;;
  esac
done
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "stress_tests: $build holds no configured build (scripts/test.sh makes it)" >&2
  exit 2
fi

if [ "$build" = build-asan ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
export DOVOZ_REQUIRE_PEERS="${DOVOZ_REQUIRE_PEERS:-1}"
if [ -z "${DOVOZ_REAL_LLAMA_SERVER:-}" ] && llama_server="$(bash scripts/build_llama_server.sh 2>/dev/null)"; then
  export DOVOZ_REAL_LLAMA_SERVER="$llama_server"
fi

log_dir="$build/stress/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$log_dir"
# Processes of the kinds the tests start, by id, so that a run's new ones
# show; on a shared machine they may include other people's.
# By the command's name, which the kernel cuts to 15 characters.
kinds='^(dbus-daemon|at-spi-bus-laun|Xvfb|node|llama-server|WebKit.*|dovoz-.*|vorsel-dovoz|fake-.*)$'
watched() { ps -eo pid=,stat=,comm=,args= | awk -v kinds="$kinds" '$2 !~ /^Z/ && $3 ~ kinds { $2=""; $3=""; print }'; }
# The processes the leftover check names ("left running: PID: COMMAND"), and
# of those the ones not named before: a process one run left is that run's,
# not every later one's.
marked() { python3 tests/leftover_processes.py "$build" 2>/dev/null | grep '^left running: ' || true; }
not_in() { awk 'NR == FNR { seen[$3] = 1; next } NF && !($3 in seen)' <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT

declare -A failures=()
failed_runs=0
left_runs=0
summary=()
earlier="$(marked)"
if [ -n "$earlier" ]; then
  echo "left running before the first run (each run's leftover-processes test names them too):"
  echo "$earlier" | sed 's/^/    /'
fi
for run in $(seq 1 "$runs"); do
  if [ -n "$load" ]; then
    for _ in $(seq 1 "$(nproc)"); do
      (while :; do :; done) &
      busy+=("$!")
    done
  fi
  before="$(watched | awk '{print $1}' | sort)"
  log="$log_dir/run-$run.log"
  started="$(date +%s)"
  set +e
  scripts/with_secret_service.sh ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE '^build$' "${extra[@]}" >"$log" 2>&1
  status=$?
  set -e
  seconds=$(( $(date +%s) - started ))
  stop_load

  # CTest's list of failures: "	 557 - Window (Failed)".
  names="$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p')"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    failures["$name"]=$(( ${failures["$name"]:-0} + 1 ))
  done <<<"$names"

  now_marked="$(marked)"
  left="$(not_in "$earlier" "$now_marked")"
  earlier="$now_marked"
  after="$(watched)"
  new="$(join -v 2 <(echo "$before") <(echo "$after" | sort -k1,1) 2>/dev/null || true)"
  line="run $run: status $status, ${seconds} s"
  [ "$status" -eq 0 ] || failed_runs=$((failed_runs + 1))
  [ -z "$left" ] || left_runs=$((left_runs + 1))
  summary+=("$line")
  echo "$line"
  if [ -n "$left" ]; then
    echo "  left running by the tests:"
    echo "$left" | sed 's/^/    /'
  fi
  if [ -n "$new" ]; then
    echo "  new processes of the watched kinds, not marked as the tests' (another user's, or a test's that escaped the marks):"
    echo "$new" | sed 's/^/    /'
  fi
done

echo
echo "== $runs run(s) of $build$([ -n "$load" ] && echo ", with one busy process per core"): $failed_runs failed, $left_runs left processes =="
if [ ${#failures[@]} -gt 0 ]; then
  echo "tests that failed (times):"
  for name in "${!failures[@]}"; do
    echo "  ${failures[$name]}  $name"
  done | sort -rn
fi
[ "$failed_runs" -eq 0 ] && [ "$left_runs" -eq 0 ]
