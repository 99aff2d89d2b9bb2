#!/bin/sh
# scripts/windows.sh: the Windows stage of scripts/test.sh. Cross-builds the
# Qt-free part (port, lib, io, db, the extraction core, the kvoodb tool) for
# 64-bit Windows with the mingw-w64 compilers (cmake/mingw-w64-x86_64.cmake)
# in build/windows, with warnings as errors, and runs its tests under Wine.
# Then it writes the sample archive and extracts all of it with the Windows
# kvoodb.exe under Wine and with the Linux build (KV_LINUX_BUILD, default
# build/main, built here when missing) and compares the bytes.
#
# GoogleTest is cross-built from Debian's sources into build/windows-deps
# (kept between runs), with the CLI11 headers copied beside it. Wine runs in
# a prefix of its own (build/windows/wine), its server started detached
# before the tests and stopped after them. Exits non-zero when anything fails.
set -u
cd "$(dirname "$0")/.." || exit 1
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build/windows
deps=$PWD/build/windows-deps
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
launchers=""
if command -v ccache >/dev/null 2>&1; then
  launchers="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
mkdir -p build

# GoogleTest and CLI11 for Windows, once.
if [ ! -f "$deps/lib/libgtest.a" ]; then
  echo "==== $deps (GoogleTest for Windows)" >&2
  # shellcheck disable=SC2086
  if ! { cmake -S /usr/src/googletest -B "$deps/googletest" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$deps" $launchers &&
    cmake --build "$deps/googletest" -j "$JOBS" &&
    cmake --install "$deps/googletest"; } >"$deps.log" 2>&1; then
    cat "$deps.log" >&2; exit 1
  fi
fi
if [ ! -f "$deps/lib/cmake/CLI11/CLI11Config.cmake" ]; then
  # The headers alone: Debian's CLI11 package configuration adds
  # /usr/include, whose C library headers are not Windows'.
  mkdir -p "$deps/include" "$deps/lib/cmake/CLI11" || exit 1
  cp -r /usr/include/CLI "$deps/include/" || exit 1
  cat >"$deps/lib/cmake/CLI11/CLI11Config.cmake" <<'CONFIG'
# CLI11 is header-only: its headers beside this prefix.
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CONFIG
fi

echo "==== $build" >&2
# shellcheck disable=SC2086
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON -DKV_GUI=OFF \
    -DKV_PYTHON=OFF -DKV_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" $launchers \
    >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2; exit 1
fi
cmake --build "$build" -j "$JOBS" || exit 1

# Wine's server and first start, detached from this script's pipes (ctest
# waits for every process that holds them), in a prefix of its own.
WINEPREFIX=$PWD/$build/wine
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
setsid "$wineserver" -p </dev/null >/dev/null 2>&1
setsid "$wine" wineboot -i </dev/null >/dev/null 2>&1
status=0
# The property test runs 60 sequences here, as under ThreadSanitizer: Wine
# makes each about seven times slower.
KVOODB_PROPERTY_SEQUENCES=${KVOODB_PROPERTY_SEQUENCES:-60} \
  ctest --test-dir "$build" --output-on-failure -j "$JOBS" || status=1

# The sample archive extracted by the Windows tool gives the Linux tool's bytes.
linux=${KV_LINUX_BUILD:-build/main}
# shellcheck disable=SC2086
{ [ -f "$linux/CMakeCache.txt" ] ||
  cmake -S . -B "$linux" -G Ninja -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Release $launchers \
    >"$linux.configure.log" 2>&1; } && cmake --build "$linux" -j "$JOBS" --target kvoodb >/dev/null ||
  status=1
compare=$build/compare
rm -rf "$compare" && mkdir -p "$compare" || status=1
echo "==== the sample archive: kvoodb.exe against the Linux build's kvoodb" >&2
kvoodb=$PWD/$linux/cli/kvoodb
kvoodb_exe=$PWD/$build/cli/kvoodb.exe
# Both write the archive; its databases differ only in the header's creation
# and write times (the clock), so every differing byte lies in the header.
if (cd "$compare" && "$kvoodb" sample linux >/dev/null && "$wine" "$kvoodb_exe" sample windows \
  >/dev/null); then
  for f in "$compare"/linux/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$compare/windows/$name" &&
      cmp -l "$f" "$compare/windows/$name" 2>&1 | awk '$1 > 512 { bad = 1 } END { exit !bad }'; then
      echo "windows: $name differs from the Linux build's beyond its header" >&2
      status=1
    fi
  done
  # Every element of each interval's days, to a file and to standard output:
  # the Windows tool gives the Linux tool's bytes, from either archive.
  for interval in 5MIN 20SEC; do
    for archive in linux windows; do
      (cd "$compare/$archive" && "$kvoodb" extract --all -o "../$archive-$interval.csv" \
        ./*_"$interval".DAT) || status=1
      (cd "$compare/$archive" && "$wine" "$kvoodb_exe" extract --all \
        -o "../$archive-$interval.exe.csv" ./*_"$interval".DAT) || status=1
      (cd "$compare/$archive" && "$wine" "$kvoodb_exe" extract --all -o - ./*_"$interval".DAT \
        >"../$archive-$interval.stdout.csv") || status=1
      for out in exe stdout; do
        cmp "$compare/linux-$interval.csv" "$compare/$archive-$interval.$out.csv" || status=1
      done
    done
  done
  [ $status -eq 0 ] && echo "windows: the same bytes ($(cat "$compare"/linux-*.csv | wc -c)" \
    "bytes of CSV from $(ls "$compare/linux" | wc -l) database files)" >&2
else
  echo "windows: the sample archive could not be written" >&2
  status=1
fi
"$wineserver" -k
exit $status
