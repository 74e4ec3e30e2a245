#!/usr/bin/env bash
# Runs the end-to-end tests of how a run starts, ends and keeps its window
# again and again while every CPU is kept busy, to bring out what only a
# loaded machine shows (a process that ends while it is looked at, a wait
# that runs out). Not part of CTest: a round takes minutes.
#
# Usage: scripts/soak.sh ROUNDS [pytest arguments...]
#   e.g. scripts/soak.sh 5            scripts/soak.sh 20 -k sigterm
# Uses the test build (build/test, or VELOMARK_BUILD_DIR), built beforehand.
# Prints one line per round and a summary: rounds passed and failed, each
# failing test with its count, and every abort of the client (exit -6,
# "terminate called", a sanitizer report). Exits 0 only when every round
# passed. The logs of the rounds stay in the folder it names.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:?usage: scripts/soak.sh ROUNDS [pytest arguments...]}
shift
build=${VELOMARK_BUILD_DIR:-$root/build/test}
if [ ! -x "$build/src/velomark_client" ]; then
  echo "soak.sh: no client in $build; build it first (scripts/test.sh or cmake --build)" >&2
  exit 2
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
files=(test_client_ending.py test_client_window.py test_main_window.py test_startup.py)
logs=$(mktemp -d "${TMPDIR:-/tmp}/velomark-soak.XXXXXX")

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export VELOMARK_BUILD_DIR=$build VELOMARK_SOURCE_DIR=$root

# As scripts/test.sh: a network namespace of its own with loopback only,
# where one can be made.
in_namespace=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' soak.sh)
if ! unshare --net true 2>/dev/null; then
  echo "soak.sh: no network namespace of its own; the tests use this machine's loopback" >&2
  in_namespace=()
fi

# One busy loop per CPU for as long as the script runs.
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for ((cpu = 0; cpu < $(nproc); cpu++)); do
  (while :; do :; done) &
  busy+=($!)
done

# What marks an abort of the client in a round's output.
abort_marks='terminate called|std::__ios_failure|-6 == 0|== -6|AddressSanitizer|runtime error:'
passed=0
failed=0
aborts=0
for ((round = 1; round <= rounds; round++)); do
  out="$logs/round-$round.txt"
  started=$SECONDS
  (cd "$root/tests/integration" &&
    "${in_namespace[@]}" "$python" -m pytest -q -p no:cacheprovider -rf "${files[@]}" "$@") \
    >"$out" 2>&1
  status=$?
  summary=$(grep -E '^[0-9]+ (passed|failed)|^=+ .*(passed|failed|error)' "$out" | tail -1 | tr -d '=')
  if grep -qE "$abort_marks" "$out"; then
    aborts=$((aborts + 1))
    summary="$summary; ABORT: $(grep -oE "$abort_marks" "$out" | sort -u | paste -sd, -)"
  fi
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  printf 'round %d: %s (%s; %ds)\n' "$round" "$([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
    "${summary# }" $((SECONDS - started))
done

echo "rounds: $rounds, passed: $passed, failed: $failed, with an abort: $aborts (CPUs busy: $(nproc))"
failures=$(cat "$logs"/round-*.txt | grep -E '^FAILED ' | sed 's/ - .*//' | sort | uniq -c | sort -rn)
[ -n "$failures" ] && printf 'failing tests (rounds):\n%s\n' "$failures"
echo "logs: $logs"
[ "$failed" -eq 0 ]
