#!/usr/bin/env bash
# Installs what is missing and builds the Windows DLLs and tovarra.exe of one architecture with
# MinGW-w64:   scripts/build-windows.sh x86|x64 DIR [extra cmake arguments...]
# x86: 32-bit images (PE32, i686); x64: 64-bit images (PE32+, x86-64). Each architecture has its own
# toolchain file, type libraries and GoogleTest (in build-win32-deps/ or build-win64-deps/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="$1"
dir="$2"
shift 2
case "$arch" in
  x86) toolchain=mingw-w64-i686.cmake deps="$root/build-win32-deps" tlbs=/usr/lib/i386-linux-gnu/wine/i386-windows ;;
  x64) toolchain=mingw-w64-x86_64.cmake deps="$root/build-win64-deps" tlbs=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows ;;
  *) echo "build-windows: no such architecture: $arch (x86 or x64)" >&2; exit 2 ;;
esac
"$root/scripts/setup-windows.sh" "$arch" "$deps"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARRA_BUILD_TESTS=OFF -DTOVARRA_BUILD_BENCH=OFF \
  -DTOVARRA_IDL_INCLUDE="$deps/idl" -DTOVARRA_TLB_PATH="$tlbs" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
