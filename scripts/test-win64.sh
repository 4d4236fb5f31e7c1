#!/usr/bin/env bash
# Builds the 64-bit Windows DLLs with their tests and checks them under Wine (see test-windows.sh).
#   scripts/test-win64.sh [DIR]   (DIR: build-win64/)
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/test-windows.sh" x64 "$@"
