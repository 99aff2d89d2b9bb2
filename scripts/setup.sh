#!/bin/sh
# Installs the Debian packages the build needs, and only those that are missing.
set -eu
PACKAGES="g++ cmake ninja-build qt6-base-dev libglib2.0-dev libcli11-dev libgtest-dev libgmock-dev \
libbenchmark-dev xvfb xauth x11-utils clang clang-format libclang-rt-14-dev desktop-file-utils \
python3-dev pybind11-dev python3-numpy python3-pandas python3-dask python3-distributed python3-pytest \
python3-setuptools python3-pip python3-venv qt6-charts-dev libqt6opengl6-dev qt6-svg-dev python3-matplotlib \
g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
