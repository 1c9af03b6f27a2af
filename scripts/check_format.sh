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

bad=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done

if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted as .clang-format asks (run clang-format -i on them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
