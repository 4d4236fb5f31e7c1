#!/usr/bin/env bash
# Makes the Debian package of the build, checks its control fields, unpacks it into a scratch
# root and runs `tovarra demo` from there.   debian_package_test.sh BUILD_DIR BINDIR LIBDIR
set -euo pipefail
build="$1" bindir="$2" libdir="$3"
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: no dpkg-deb, not a Debian system"
  exit 77
fi
cpack="${CPACK:-cpack}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-deb-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$scratch/out" >"$scratch/cpack.log") || { cat "$scratch/cpack.log" >&2; exit 1; }
deb="$(ls "$scratch"/out/tovarra_*.deb)"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends Description >"$scratch/control"
cat "$scratch/control"
for field in 'Package: tovarra' 'Section: utils' 'Maintainer: .+' 'Depends: .*libc6.*libstdc\+\+6.*' 'Description: .+'; do
  grep -Eqx "$field" "$scratch/control" || { echo "no control field $field" >&2; exit 1; }
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for file in "usr/$bindir/tovarra" "usr/$bindir/tovarra-irman-sim" "usr/$bindir/tovarra-regsvr" \
  "usr/$libdir/tovarra/libtovarra.so" "usr/$libdir/pkgconfig/tovarra.pc" "usr/share/man/man1/tovarra.1" \
  "usr/share/tovarra/lounge-remote.keys"; do
  [ -e "$root/$file" ] || { echo "the package lacks $file" >&2; exit 1; }
done

# The demo uses its own temporary registry and settings, and touches nothing of the user's. The
# unpacked tool finds its libraries and the module from where it lies, with nothing given.
unset TOVARRA_MODULE TOVARRA_TRACE LD_LIBRARY_PATH
"$root/usr/$bindir/tovarra" demo </dev/null >"$scratch/demo.out" 2>&1 || { cat "$scratch/demo.out" >&2; exit 1; }
grep 'summary:' "$scratch/demo.out"
