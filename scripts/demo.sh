#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs and what `cmake --install build` and
# `cpack` take (the module, its libraries, the host helpers, tovarra, the simulator,
# tovarra-regsvr and the man pages), and runs the demo (or the tovarra command given). The tests
# and benchmarks are left to scripts/test.sh, which shares the build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --demo
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target tovarra_installed
[ $# -gt 0 ] || set -- demo
exec "$root/build/bin/tovarra" "$@"
