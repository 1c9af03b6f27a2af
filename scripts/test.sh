#!/usr/bin/env bash
# The test command: install what is missing, build and run the concurrency tests under
# ThreadSanitizer, then build under AddressSanitizer + UBSan (while those tests run; that build
# also compiles the benchmarks, which are not run, and links each library on its own) and run
# every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
bash scripts/check_format.sh
jobs=$(nproc)

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
# setarch -R: ThreadSanitizer cannot map its shadow memory under full address randomisation.
# Twice as many test processes as cores, here and below: many tests wait on servers, timers or
# child processes. So the ThreadSanitizer tests run while the other build compiles; their output
# is shown whole once both are done, and either failing fails the command.
tsan_log=build/tsan/test-output.log
setarch "$(uname -m)" -R ctest --preset tsan -j "$((2 * jobs))" >"$tsan_log" 2>&1 &
tsan_pid=$!
trap 'kill "$tsan_pid" 2>/dev/null || true' INT TERM

build_status=0
{ cmake --preset test && cmake --build --preset test -j "$jobs"; } || build_status=$?
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
trap - INT TERM
echo "---- ThreadSanitizer tests (exit status $tsan_status)"
cat "$tsan_log"
if [ "$tsan_status" -ne 0 ] || [ "$build_status" -ne 0 ]; then
    [ "$build_status" -eq 0 ] || echo "The AddressSanitizer build failed (exit status $build_status)" >&2
    [ "$tsan_status" -eq 0 ] || echo "The ThreadSanitizer tests failed" >&2
    exit 1
fi

ctest --preset test -j "$((2 * jobs))"
