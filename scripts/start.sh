#!/bin/sh
# Installs what is missing, builds the program, writes the sample archive of
# traffic days (once) and opens the dialog on its 5-minute days (the files
# are given on the command line, so their element names are listed at once).
# With no display it says so and runs the command-line extraction of the same
# files instead, writing every element into build/sample/Output.csv.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/main -G Ninja >/dev/null
JOBS="$(nproc 2>/dev/null || echo 2)"
KVOODB=build/main/cli/kvoodb
PROGRAM=build/main/app/RAZODOZirazuv
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build/main -j "$JOBS" --target kvoodb RAZODOZirazuv
else
  cmake --build build/main -j "$JOBS" --target kvoodb
fi
[ -d build/sample ] || "$KVOODB" sample build/sample
set -- build/sample/*_5MIN.DAT
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting $PROGRAM on $*"
  exec "$PROGRAM" "$@"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the dialog cannot open." >&2
echo "Running the command-line extraction of the same files instead." >&2
"$KVOODB" extract --all -o build/sample/Output.csv "$@"
echo "Wrote build/sample/Output.csv ($(wc -l < build/sample/Output.csv) lines):"
head -n 5 build/sample/Output.csv
echo "More: $KVOODB --help"
