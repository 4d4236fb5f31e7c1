#!/usr/bin/env bash
# Installs what is missing and builds the Windows DLLs with MinGW-w64:
#   scripts/build-win32.sh [DIR [extra cmake arguments...]]   (DIR: build-win32/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build-win32}"
shift || true
deps="$root/build-win32-deps"
"$root/scripts/setup-win32.sh" "$deps"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARRA_BUILD_TESTS=OFF -DTOVARRA_BUILD_BENCH=OFF \
  -DTOVARRA_IDL_INCLUDE="$deps/idl" -DTOVARRA_TLB_PATH=/usr/lib/i386-linux-gnu/wine/i386-windows "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
