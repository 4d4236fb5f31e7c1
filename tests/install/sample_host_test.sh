#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the sample host (samples/host) against
# that prefix alone, as its files say: with CMake (find_package) or with its Makefile
# (pkg-config), the first argument. With the module registered and the IRMan driver on COM1 in
# temporary files, the sample hears two keys of the sample key file from the installed
# simulator.   sample_host_test.sh cmake|make BUILD_DIR BINDIR LIBDIR
set -euo pipefail
how="$1" build="$2" bindir="$3" libdir="$4"
if [ "$how" = make ] && ! { command -v pkg-config >/dev/null && command -v make >/dev/null; }; then
  echo "skipped: no pkg-config or make (scripts/setup.sh installs them)"
  exit 77
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-sample-XXXXXX")"
sim_pid=""
trap '[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cmake="${CMAKE:-cmake}"
prefix="$scratch/prefix"

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log"
# The sample is copied out: nothing of the source tree is in reach of its build.
cp -r "$root/samples/host" "$scratch/host"
if [ "$how" = cmake ]; then
  "$cmake" -S "$scratch/host" -B "$scratch/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/host-configure.log" || { cat "$scratch/host-configure.log" >&2; exit 1; }
  "$cmake" --build "$scratch/host/build" >"$scratch/host-build.log" || { cat "$scratch/host-build.log" >&2; exit 1; }
  printer="$scratch/host/build/tovarra-key-printer"
else
  # Only the installed tree's pkg-config files are in reach.
  make -C "$scratch/host" PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" \
    >"$scratch/host-build.log" 2>&1 || { cat "$scratch/host-build.log" >&2; exit 1; }
  printer="$scratch/host/tovarra-key-printer"
fi

export TOVARRA_REGISTRY="$scratch/registry.reg" TOVARRA_SETTINGS="$scratch/settings.ini"
unset TOVARRA_MODULE TOVARRA_TRACE TOVARRA_DEBUG LD_LIBRARY_PATH
tovarra="$prefix/$bindir/tovarra"
"$tovarra" register >/dev/null

# The simulator answers the handshakes of `tovarra port` and of the sample, and is told to send
# two keys, more than the 500 ms gate apart, once the sample listens.
keys="$prefix/share/tovarra/lounge-remote.keys"
mkfifo "$scratch/sim.in"
exec 3<>"$scratch/sim.in"
"$prefix/$bindir/tovarra-irman-sim" --keys "$keys" <"$scratch/sim.in" >"$scratch/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^device: ' "$scratch/sim.out" && break; sleep 0.1; done
TOVARRA_COM1="$(sed -n 's/^device: //p' "$scratch/sim.out")"
export TOVARRA_COM1
[ -n "$TOVARRA_COM1" ] || { cat "$scratch/sim.out" >&2; exit 1; }
"$tovarra" driver IRMan >"$scratch/driver.out" 2>&1 || { cat "$scratch/driver.out" >&2; exit 1; }
"$tovarra" port COM1 >"$scratch/port.out" 2>&1 || { cat "$scratch/port.out" "$scratch/sim.out" >&2; exit 1; }

"$printer" "$keys" 2 20 >"$scratch/printer.out" 2>&1 &
printer_pid=$!
for _ in $(seq 200); do grep -q "^press the remote's buttons" "$scratch/printer.out" && break; sleep 0.1; done
printf 'key IRVK_PLAY\nwait 700\nkey IRVK_STOP\n' >&3
status=0
wait "$printer_pid" || status=$?
cat "$scratch/printer.out"
keys_heard="$(grep '^key ' "$scratch/printer.out" || true)"
expected="key IRVK_PLAY (0x200000)"$'\n'"key IRVK_STOP (0x210000)"
if [ "$status" -ne 0 ] || [ "$keys_heard" != "$expected" ]; then
  echo "exit status $status; expected:"$'\n'"$expected" >&2
  cat "$scratch/sim.out" >&2
  exit 1
fi
