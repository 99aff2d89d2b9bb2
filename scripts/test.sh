#!/bin/sh
# Installs what is missing, checks the formatting of the C++ sources
# (scripts/check_format.sh), then builds and runs every test: the whole suite,
# the windows' screenshots on a virtual X server (scripts/screenshots.sh),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, the fuzz targets for a bounded time
# and the Qt-free part cross-built for Windows with its tests under Wine
# (scripts/windows.sh). Exits non-zero when anything fails.
#
#   scripts/test.sh [format|main|asan|tsan|fuzz|windows]
#
# With a stage named, only that stage is run (main without the screenshots).
set -u
only=${1:-}
case "$only" in
  "" | format | main | asan | tsan | fuzz | windows) ;;
  *) echo "usage: scripts/test.sh [format|main|asan|tsan|fuzz|windows]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.." || exit 1
scripts/setup.sh || exit 1
JOBS=$(nproc 2>/dev/null || echo 2)
status=0

# stage <build dir> <ctest args> <cmake args...>; skipped when another stage
# was named.
stage() {
  dir=$1; shift
  if [ -n "$only" ] && [ "build/$only" != "$dir" ]; then
    return
  fi
  ctest_args=$1; shift
  echo "==== $dir" >&2
  if ! cmake -S . -B "$dir" -G Ninja -DKV_WERROR=ON "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log" >&2; status=1; return
  fi
  if ! cmake --build "$dir" -j "$JOBS"; then
    status=1; return
  fi
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" $ctest_args || status=1
}

if [ -z "$only" ] || [ "$only" = format ]; then
  echo "==== format" >&2
  scripts/check_format.sh || status=1
fi
mkdir -p build
# The main stage is a Release build, as the programs people run are.
stage build/main "" -DCMAKE_BUILD_TYPE=Release
# The windows in real windows on a virtual X server (skipped without xvfb-run).
if [ -z "$only" ]; then
  scripts/screenshots.sh || status=1
fi
stage build/asan "" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-O1
stage build/fuzz "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ_SECONDS="${KV_FUZZ_SECONDS:-20}"
stage build/tsan "-L threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=thread \
  -DKV_THREADED_ONLY=ON
# The Windows programs under Wine, their sample archive against build/main's.
if [ -z "$only" ] || [ "$only" = windows ]; then
  JOBS=$JOBS scripts/windows.sh || status=1
fi
exit $status
