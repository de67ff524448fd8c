#!/usr/bin/env bash
# Checks that the C++ sources in src, tests, tools and bench are formatted
# with the repository's .clang-format; lists each file that is not and fails.
#   bash scripts/check-format.sh [FILE...]   (default: every tracked file)
# Fix a file with: clang-format -i FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
    'bench/*.cpp' 'bench/*.h')
fi
# One clang-format per batch of files; each file off the format is named in
# its "code should be clang-formatted" messages, anything else it says is a
# failure of the check itself.
output=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 || true)
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
# What the messages of a misformatted file hold besides that line: the source
# line and the caret under it. Anything else is a failure of the check.
other=$(grep -vE ": (error|warning): code should be clang-formatted|^ |^\s*\^|^$" <<<"$output" |
  grep -E "error|No such file|Invalid|[Cc]annot" || true)
if [ -n "$other" ]; then
  printf 'check-format: clang-format failed:\n%s\n' "$other" >&2
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted (clang-format -i FILE):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
