#!/bin/sh
# Installs what is missing, builds, and runs the kvoodb command-line tool.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/main -G Ninja >/dev/null
cmake --build build/main -j "$(nproc 2>/dev/null || echo 2)" --target kvoodb
exec build/main/cli/kvoodb --help
