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
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid "$wine" wineboot -i </dev/null >/dev/null 2>&1
status=0
ctest --test-dir "$build" --output-on-failure -j "$JOBS" || status=1

# The sample archive extracted by the Windows tool gives the Linux tool's bytes.
linux=${KV_LINUX_BUILD:-build/main}
if [ ! -x "$linux/cli/kvoodb" ]; then
  echo "==== $linux (kvoodb for the comparison)" >&2
  # shellcheck disable=SC2086
  { [ -f "$linux/CMakeCache.txt" ] ||
    cmake -S . -B "$linux" -G Ninja -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Release $launchers \
      >"$linux.configure.log" 2>&1; } && cmake --build "$linux" -j "$JOBS" --target kvoodb ||
    status=1
fi
compare=$build/compare
rm -rf "$compare" && mkdir -p "$compare/linux" "$compare/windows"
echo "==== sample archive: kvoodb.exe extract --all against the Linux build" >&2
if "$linux/cli/kvoodb" sample "$compare/linux" >/dev/null &&
  "$wine" "$build/cli/kvoodb.exe" sample "$compare/windows" >/dev/null &&
  (cd "$compare/linux" && "$OLDPWD/$linux/cli/kvoodb" extract --all -o "../linux.csv" *.DAT) &&
  (cd "$compare/windows" && "$wine" "$OLDPWD/$build/cli/kvoodb.exe" extract --all \
    -o "../windows.csv" *.DAT) &&
  (cd "$compare/windows" && "$wine" "$OLDPWD/$build/cli/kvoodb.exe" extract --all -o - *.DAT \
    >"../windows-stdout.csv"); then
  for f in $(cd "$compare/linux" && ls); do
    cmp "$compare/linux/$f" "$compare/windows/$f" || status=1
  done
  cmp "$compare/linux.csv" "$compare/windows.csv" || status=1
  cmp "$compare/linux.csv" "$compare/windows-stdout.csv" || status=1
  [ $status -eq 0 ] && echo "same bytes: $(ls "$compare/linux" | wc -l) files," \
    "$(wc -c <"$compare/linux.csv") bytes of output" >&2
else
  echo "windows: the sample run failed" >&2
  status=1
fi
wineserver -k
exit $status
