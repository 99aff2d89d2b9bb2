#!/bin/sh
# Checks that C++ sources are formatted as .clang-format says (clang-format
# --dry-run -Werror); lists each file that is not and exits non-zero.
#
#   scripts/check_format.sh          every tracked source
#   scripts/check_format.sh REV      the sources changed since REV (and uncommitted ones)
#
# Run clang-format -i on a listed file to format it.
set -u
cd "$(dirname "$0")/.." || exit 1
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is missing: run scripts/setup.sh" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  files=$( (git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h';
            git ls-files --others --exclude-standard -- '*.cpp' '*.h') | sort -u)
else
  files=$(git ls-files -- '*.cpp' '*.h')
fi
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
bad=$(clang-format --dry-run -Werror $files 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "Not formatted as .clang-format says (clang-format -i FILE formats it):" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
echo "format: $(echo "$files" | wc -l) sources checked" >&2
