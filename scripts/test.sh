#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the POSIX suite, then the Windows build
# checked under Wine, then the Windows packages installed and removed under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# Everything, warnings as errors: the tests and benchmarks are asked for, so a missing library
# stops the build instead of skipping them.
"$root/scripts/build.sh" "$root/build" -DTOVARRA_BUILD_TESTS=ON -DTOVARRA_BUILD_BENCH=ON -DTOVARRA_WERROR=ON
"$root/scripts/ctest.sh" "$root/build" --timeout 300
"$root/scripts/test-win32.sh"
"$root/scripts/test-windows-install.sh"
