#!/usr/bin/env bash
# Installs what building and testing the Windows DLLs of one architecture need, when it is
# missing: MinGW-w64 with the POSIX thread model, widl, Wine (32-bit, and for x64 the 64-bit Wine
# beside it, which runs both), the system IDL files widl imports, which Debian ships only in
# libwine-dev:i386 (unpacked into DIR, not installed: installing it would upgrade the system's
# kernel headers), and GoogleTest built for that Windows from Debian's sources into
# DIR/googletest.   scripts/setup-windows.sh x86|x64 DIR
set -euo pipefail
arch="$1"
deps="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "$arch" in
  x86) compiler=g++-mingw-w64-i686-posix toolchain=mingw-w64-i686.cmake wine_packages=(wine wine32:i386) ;;
  x64) compiler=g++-mingw-w64-x86-64-posix toolchain=mingw-w64-x86_64.cmake wine_packages=(wine wine32:i386 wine64) ;;
  *) echo "setup-windows: no such architecture: $arch (x86 or x64)" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in cmake ninja-build "$compiler" mingw-w64-tools "${wine_packages[@]}" googletest; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-windows: installing ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ! -f "$deps/idl/oaidl.idl" ]; then
  echo "setup-windows: unpacking the system IDL files into $deps" >&2
  mkdir -p "$deps/download"
  # (apt warns that it downloads as root outside its sandbox: harmless here)
  (cd "$deps/download" && rm -f libwine-dev_*.deb && apt-get download -qq libwine-dev:i386 2>/dev/null)
  ls "$deps"/download/libwine-dev_*.deb >/dev/null
  rm -rf "$deps/unpacked" && dpkg -x "$deps"/download/libwine-dev_*.deb "$deps/unpacked"
  rm -rf "$deps/idl" && cp -r "$deps/unpacked/usr/include/wine/wine/windows" "$deps/idl"
fi

if [ ! -f "$deps/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "setup-windows: building GoogleTest for Windows ($arch) into $deps/googletest" >&2
  rm -rf "$deps/googletest-build"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$deps/googletest" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$deps/googletest-build" -j "$(nproc)" >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
fi
