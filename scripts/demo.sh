#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo runs, and runs the demo (or the tovarra
# command given). Only the module, its libraries, tovarra and the simulator are built: the tests
# and benchmarks are left to scripts/test.sh, which shares the build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --demo
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target tovarra tovarra_cli tovarra-irman-sim
[ $# -gt 0 ] || set -- demo
exec "$root/build/bin/tovarra" "$@"
