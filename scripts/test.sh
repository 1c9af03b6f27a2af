#!/usr/bin/env bash
# The test command: install what is missing, build and run the concurrency tests under
# ThreadSanitizer, then build under AddressSanitizer + UBSan and run every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
bash scripts/check_format.sh
jobs=$(nproc)

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
# setarch -R: ThreadSanitizer cannot map its shadow memory under full address randomisation.
# Twice as many test processes as cores, here and below: many tests wait on servers, timers or
# child processes.
setarch "$(uname -m)" -R ctest --preset tsan -j "$((2 * jobs))"

cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$((2 * jobs))"
