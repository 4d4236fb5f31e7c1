#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the POSIX suite, then the Windows build
# checked under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/scripts/ctest.sh" "$root/build" --timeout 300
"$root/scripts/test-win32.sh"
