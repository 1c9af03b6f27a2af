#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one, starting from its seeds in
# tests/fuzz/<room>/corpus/<target>: scripts/fuzz.sh <target> [seconds] [corpus dir]
# New inputs go into the corpus dir (build/fuzz/corpus/<target> unless given); a crash worth
# keeping goes into tests/fuzz/<room>/corpus/<target>, where the test command replays it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
target=${1:?usage: scripts/fuzz.sh <target> [seconds] [corpus dir]}
seconds=${2:-60}
corpus=${3:-build/fuzz/corpus/$target}
seeds=(tests/fuzz/*/corpus/"$target")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p "$corpus"
"build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "$corpus" "${seeds[0]}"
