#!/usr/bin/env bash
# Builds the client and runs every test (unit tests and the end-to-end tests
# under Xvfb). Usage: scripts/test.sh [ctest arguments...]
#
# The tests serve on fixed loopback ports. They run in a network namespace
# of their own with nothing but loopback, so they neither collide with a
# program of the machine on those ports nor reach anything outside; the
# package installation and the build stay outside it. Where no namespace can
# be made (no permission), they run on the machine's loopback as they are,
# after a check that names any program holding one of those ports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build/test"
bash "$root/scripts/test-config.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DVELOMARK_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests=(ctest --output-on-failure -j2 "$@")

if refusal=$(unshare --net true 2>&1); then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' test.sh "${run_tests[@]}"
fi
echo "test.sh: the tests get no network namespace of their own (unshare --net: ${refusal:-failed});" \
  "they run on this machine's loopback" >&2
held=$(python3 "$root/scripts/check-test-ports.py" "$build") || printf '%s\n' "$held" >&2
status=0
"${run_tests[@]}" || status=$?
# The reason of many failures, once more where it is seen.
[ "$status" -ne 0 ] && [ -n "$held" ] && printf '%s\n' "$held" >&2
exit "$status"
