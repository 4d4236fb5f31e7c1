#!/usr/bin/env bash
# Installs what is missing and builds the 32-bit Windows DLLs with MinGW-w64:
#   scripts/build-win32.sh [DIR [extra cmake arguments...]]   (DIR: build-win32/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build-win32}"
shift || true
exec "$root/scripts/build-windows.sh" x86 "$dir" "$@"
