#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a host against that prefix alone, found
# with find_package or with pkg-config (the first argument). The module is registered in a
# temporary registry with the installed tools, and the host receives one code from the installed
# simulator.   install_test.sh cmake|pkg-config BUILD_DIR BINDIR LIBDIR
set -euo pipefail
find="$1" build="$2" bindir="$3" libdir="$4"
if [ "$find" = pkg-config ] && ! command -v pkg-config >/dev/null; then
  echo "skipped: no pkg-config (scripts/setup.sh installs it)"
  exit 77
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-install-XXXXXX")"
sim_pid=""
trap '[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cmake="${CMAKE:-cmake}"
prefix="$scratch/prefix"

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log"
# The host's sources are copied out: nothing of the source tree is in reach of its build.
cp -r "$here/host" "$scratch/host"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
"$cmake" -S "$scratch/host" -B "$scratch/host-build" -G Ninja -DTOVARRA_FIND="$find" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/host-configure.log"
"$cmake" --build "$scratch/host-build" >"$scratch/host-build.log"
if grep -q -- "$root" "$scratch/host-build/build.ninja"; then
  echo "the host's build refers to the source tree" >&2
  exit 1
fi

export TOVARRA_REGISTRY="$scratch/registry.reg" TOVARRA_SETTINGS="$scratch/settings.ini"
# The installed programs find their libraries (RUNPATH) and the tool its module from where they
# lie, with nothing given.
unset TOVARRA_MODULE TOVARRA_TRACE LD_LIBRARY_PATH
module="$prefix/$libdir/tovarra/libtovarra.so"
if [ "$find" = cmake ]; then
  "$prefix/$bindir/tovarra-regsvr" /s "$module"
else
  "$prefix/$bindir/tovarra" register >/dev/null
  grep -q -- "$module" "$TOVARRA_REGISTRY" || { echo "register did not record $module" >&2; exit 1; }
fi

printf '01 02 03 04 05 06\nwait 30000\n' >"$scratch/code.script"
"$prefix/$bindir/tovarra-irman-sim" --script "$scratch/code.script" --handshake-timeout 30000 \
  </dev/null >"$scratch/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^device: ' "$scratch/sim.out" && break; sleep 0.1; done
TOVARRA_COM1="$(sed -n 's/^device: //p' "$scratch/sim.out")"
export TOVARRA_COM1
[ -n "$TOVARRA_COM1" ] || { cat "$scratch/sim.out" >&2; exit 1; }

out="$("$scratch/host-build/installed_host")"
echo "$out"
# The six bytes as they arrive: the first is the low byte of the low half.
expected="code 04030201 00000605"
[ "$find" != cmake ] || expected="registry $TOVARRA_REGISTRY"$'\n'"$expected"
[ "$out" = "$expected" ] || { cat "$scratch/sim.out" >&2; exit 1; }
