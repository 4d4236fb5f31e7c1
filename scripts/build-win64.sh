#!/usr/bin/env bash
# Installs what is missing and builds the 64-bit Windows DLLs with MinGW-w64:
#   scripts/build-win64.sh [DIR [extra cmake arguments...]]   (DIR: build-win64/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build-win64}"
shift || true
exec "$root/scripts/build-windows.sh" x64 "$dir" "$@"
