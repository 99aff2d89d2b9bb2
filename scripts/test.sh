#!/bin/sh
# Installs what is missing, then builds and runs every test: the whole suite,
# the windows' screenshots on a virtual X server (scripts/screenshots.sh),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer and the fuzz targets for a bounded
# time. Exits non-zero when anything fails.
set -u
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
JOBS=$(nproc 2>/dev/null || echo 2)
status=0

# stage <build dir> <ctest args> -- <cmake args...>
stage() {
  dir=$1; shift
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

mkdir -p build
stage build/main ""
# The windows in real windows on a virtual X server (skipped without xvfb-run).
scripts/screenshots.sh || status=1
stage build/asan "" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-O1
stage build/fuzz "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ_SECONDS="${KV_FUZZ_SECONDS:-20}"
stage build/tsan "-L threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=thread \
  -DKV_THREADED_ONLY=ON
exit $status
