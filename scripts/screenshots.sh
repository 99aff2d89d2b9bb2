#!/bin/sh
# scripts/screenshots.sh [OUTDIR]: pictures of the program's windows in real
# windows on a virtual X server. Runs every built screenshot program
# (build/main/*/*_screenshots, e.g. ui_screenshots, app_screenshots) under
# xvfb-run, each writing its PNG files into OUTDIR (default
# build/screenshots). KV_BUILD_DIR names another build folder than
# build/main. A program fails when one of its windows is blank or a
# check of its own fails; the script then exits non-zero. Without xvfb-run it
# says so and exits 0.
set -u
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
build=${KV_BUILD_DIR:-build/main}

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshots: xvfb-run is missing (package xvfb); no screenshots taken" >&2
  exit 0
fi

mkdir -p "$out" || exit 1
status=0
found=0
for program in "$build"/*/*_screenshots; do
  [ -x "$program" ] || continue
  found=1
  echo "==== $program" >&2
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out"; then
    echo "screenshots: $program failed" >&2
    status=1
  fi
done
if [ "$found" = 0 ]; then
  # A build without the Qt parts (-DKV_GUI=OFF) has none.
  echo "screenshots: no screenshot program in $build; none taken" >&2
fi
exit $status
