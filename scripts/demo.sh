#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo (or the tovarra command given).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
[ $# -gt 0 ] || set -- demo
exec "$root/build/bin/tovarra" "$@"
