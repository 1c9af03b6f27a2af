#!/usr/bin/env bash
# The run command: installs what is missing, builds the plug-in bundle and the development host,
# then has the host load Velotrace.ofx.bundle, point the overlay at the bundled sample activity
# and render a few 1920x1080 frames to PNG (default: build/run/frames).
#
# "run.sh companion [arguments]" builds the companion program instead and opens its main window
# (VTC_LANGUAGE chooses the language); without a display it opens on a virtual one (Xvfb) for a
# few seconds. It needs no network: the update hosts of this build do not exist, so the check at
# start changes nothing on screen, and "Check updates" answers
# "Could not check for updates right now."
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
# Warnings never stop this build (a newer compiler may warn where ours did not); the test
# presets build with -Werror.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTC_TESTS=OFF -DVTC_BENCH=OFF \
    -DVTC_WERROR=OFF

if [ "${1:-}" = "companion" ]; then
    shift
    cmake --build build/run -j "$(nproc)" --target velodesk
    name=$(sed -n 's/^VTC_COMPANION_PROGRAM:STRING=//p' build/run/CMakeCache.txt)
    program=build/run/companion/${name:-Velodesk}
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "$program" "$@"
    fi
    echo "No display: opening the window on a virtual display for 5 seconds."
    status=0
    timeout 5 xvfb-run -a "$program" "$@" || status=$?
    if [ "$status" -eq 124 ]; then
        echo "The window stayed open until the 5 seconds were up."
        exit 0
    fi
    echo "The program ended with exit code $status."
    exit "$status"
fi

out=${1:-build/run/frames}
cmake --build build/run -j "$(nproc)" --target velotrace_bundle velotrace-host

host=build/run/tools/velotrace-host
bundle=build/run/Velotrace.ofx.bundle
sample=$PWD/tests/data/fit/run_1h.fit

# A saved project that names the activity: the overlay loads it when the instance is created.
# Automatic selection is off so that the catalogue's default gauges show (with it on, the gauges
# the activity has data for are switched on, at their places, where they cover no other).
project=build/run/sample_project.txt
printf 'data.fit_path=%s\nlayout.auto_gauge_selection=false\n' "$sample" > "$project"

mkdir -p "$out"
"$host" list "$bundle"
# At 25 fps: 10 s, 10 min, 32 min 20 s (just after the two-minute pause) and 55 min into the
# recording.
"$host" render "$bundle" --project "$project" --size 1920x1080 --fps 25 --depth float \
    --time 250 --time 15000 --time 48500 --time 82500 --output "$out/overlay.png"
# The FIT path set after the instance exists: the overlay loads the activity on the change and
# switches on the gauges it has data for that cover no other. Without a display the dialogs that follow a user's
# choice of file answer as cancelled.
env -u DISPLAY -u WAYLAND_DISPLAY "$host" render "$bundle" --size 1920x1080 --fps 25 \
    --depth float --set "data.fit_path=$sample" --time 15000 --time 48500 \
    --output "$out/edited.png"
# A few gauge effects of the same project, ten minutes in, each alone in an 8-bit frame.
for gauge in Speed Route Altitude DistanceProgress ClockTime; do
    "$host" render "$bundle" --plugin "com.vantomel.Velotrace.$gauge" --project "$project" \
        --size 1920x1080 --fps 25 --depth byte --time 15000 --output "$out/gauge_$gauge.png"
done
# The saved-project road: the overlay renders from a copy of the activity, the host saves the
# project after its sync-private-data action (the FIT bytes travel inside it), the copy is
# removed, and the saved project renders the same frames again from its own copy.
road=$PWD/build/run/saved_project
rm -rf "$road"
mkdir -p "$road"
cp "$sample" "$road/run_1h.fit"
printf 'data.fit_path=%s\nlayout.auto_gauge_selection=false\n' "$road/run_1h.fit" \
    > "$road/project.txt"
"$host" render "$bundle" --project "$road/project.txt" --size 1920x1080 --fps 25 \
    --depth float --time 15000 --time 82500 --output "$out/saved.png" \
    --save-project "$road/saved.txt"
rm "$road/run_1h.fit"
"$host" render "$bundle" --project "$road/saved.txt" --size 1920x1080 --fps 25 \
    --depth float --time 15000 --time 82500 --output "$out/reopened.png"
for time in 15000 82500; do
    if ! cmp -s "$out/saved_$time.png" "$out/reopened_$time.png"; then
        echo "The saved project rendered another frame at $time without its FIT file." >&2
        exit 1
    fi
done
echo "The saved project ($road/saved.txt) rendered the same frames without its FIT file."
echo "Frames written to $out:"
ls -1 "$out"
