#!/usr/bin/env bash
# Installs what building and testing the 32-bit Windows DLLs need (see setup-windows.sh).
#   scripts/setup-win32.sh DIR
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/setup-windows.sh" x86 "$1"
