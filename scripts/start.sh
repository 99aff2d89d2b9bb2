#!/bin/sh
# Installs what is missing, builds the kvoodb tool, writes the sample archive
# of traffic days (once) and extracts every element of its 5-minute days into
# build/sample/Output.csv.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/main -G Ninja >/dev/null
cmake --build build/main -j "$(nproc 2>/dev/null || echo 2)" --target kvoodb
KVOODB=build/main/cli/kvoodb
[ -d build/sample ] || "$KVOODB" sample build/sample
"$KVOODB" extract --all -o build/sample/Output.csv build/sample/*_5MIN.DAT
echo "Wrote build/sample/Output.csv ($(wc -l < build/sample/Output.csv) lines):"
head -n 5 build/sample/Output.csv
echo "More: $KVOODB --help"
