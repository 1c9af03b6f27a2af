#!/usr/bin/env bash
# The run command: installs what is missing, builds the plug-in bundle and the development host,
# then has the host load Velotrace.ofx.bundle, point the overlay at the bundled sample activity
# and render a few 1920x1080 frames to PNG (default: build/run/frames).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=${1:-build/run/frames}

bash scripts/setup.sh
# Warnings never stop this build (a newer compiler may warn where ours did not); the test
# presets build with -Werror.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTC_TESTS=OFF -DVTC_BENCH=OFF \
    -DVTC_WERROR=OFF
cmake --build build/run -j "$(nproc)" --target velotrace_bundle velotrace-host

host=build/run/tools/velotrace-host
bundle=build/run/Velotrace.ofx.bundle
sample=$PWD/tests/data/fit/run_1h.fit

# A saved project that names the activity: the overlay loads it when the instance is created.
# Automatic selection is off so that the catalogue's default gauges show (with it on, every
# gauge the activity has data for is switched on, at the catalogue's places).
project=build/run/sample_project.txt
printf 'data.fit_path=%s\nlayout.auto_gauge_selection=false\n' "$sample" > "$project"

mkdir -p "$out"
"$host" list "$bundle"
# At 25 fps: 10 s, 10 min, 32 min 20 s (just after the two-minute pause) and 55 min into the
# recording.
"$host" render "$bundle" --project "$project" --size 1920x1080 --fps 25 --depth float \
    --time 250 --time 15000 --time 48500 --time 82500 --output "$out/overlay.png"
echo "Frames written to $out:"
ls -1 "$out"
