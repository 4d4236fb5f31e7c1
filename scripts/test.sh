#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the POSIX suite, then the Windows builds
# (32-bit and 64-bit) checked under Wine, side by side, and as packages installed and removed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# Everything, warnings as errors: the tests and benchmarks are asked for, so a missing library
# stops the build instead of skipping them.
"$root/scripts/build.sh" "$root/build" -DTOVARRA_BUILD_TESTS=ON -DTOVARRA_BUILD_BENCH=ON -DTOVARRA_WERROR=ON
"$root/scripts/ctest.sh" "$root/build" --timeout 300
# Windows, 32-bit and 64-bit, in one 64-bit Wine prefix; then both side by side; then the packages.
"$root/scripts/test-win32.sh"
"$root/scripts/test-win64.sh"
"$root/scripts/test-windows-side-by-side.sh"
"$root/scripts/test-windows-install.sh"
