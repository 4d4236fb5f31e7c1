#!/usr/bin/env bash
# Builds the 32-bit Windows DLLs with their tests and checks them under Wine (see test-windows.sh).
#   scripts/test-win32.sh [DIR]   (DIR: build-win32/)
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/test-windows.sh" x86 "$@"
