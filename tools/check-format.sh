#!/usr/bin/env bash
# The C++ sources follow .clang-format: prints the files that do not, with
# what clang-format would change; exits 1 when there is one.
set -u
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing: the layout is not checked" >&2
  exit 77
fi
status=0
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    echo "not formatted: $file (clang-format -i $file)"
    status=1
  fi
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find core disc platform framework ui cli tests fuzz bench -name '*.cpp' -o -name '*.h')
exit $status
