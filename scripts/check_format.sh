#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it with .clang-format.
# With file arguments, checks only those (an editor hook or a pre-commit check can pass its own).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi

present=()
for f in "${files[@]}"; do
    [ -f "$f" ] && present+=("$f")
done
[ ${#present[@]} -gt 0 ] || exit 0

# One clang-format per batch of files, as many at once as there are cores; only a batch that
# fails is checked again file by file, to name its files.
mapfile -t bad < <(printf '%s\0' "${present[@]}" | xargs -0 -n 32 -P "$(nproc)" bash -c '
    clang-format --dry-run -Werror "$@" >/dev/null 2>&1 && exit 0
    for f in "$@"; do
        clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || printf "%s\n" "$f"
    done' _)

if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted as .clang-format asks (run clang-format -i on them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
