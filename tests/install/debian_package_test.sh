#!/usr/bin/env bash
# Makes the Debian packages of the build, checks that each is in Debian's shape (its control
# fields, shlibs and ldconfig trigger, copyright, compressed changelog and man pages) and that
# lintian finds no error in them, then unpacks them all into a scratch root and runs
# `tovarra demo` from there.   debian_package_test.sh BUILD_DIR BINDIR LIBDIR
set -euo pipefail
build="$1" bindir="$2" libdir="$3"
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: no dpkg-deb, not a Debian system"
  exit 77
fi
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
cpack="${CPACK:-cpack}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-deb-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail=0
problem() { echo "$*" >&2; fail=1; }

(cd "$build" && "$cpack" -G DEB -B "$scratch/out" >"$scratch/cpack.log") || { cat "$scratch/cpack.log" >&2; exit 1; }

# package | section | the shared library it provides (shlibs: NAME MAJOR) | files it holds
packages=(
  "libtovarra-runtime1|libs|libtovarra-runtime 1|usr/$libdir/libtovarra-runtime.so.1"
  "libtovarra-gorvik1|libs|libtovarra-gorvik 1|usr/$libdir/libtovarra-gorvik.so.1"
  "libtovarra-dravix1|libs|libtovarra-dravix 1|usr/$libdir/libtovarra-dravix.so.1"
  "libtovarra-dev|libdevel||usr/include/tovarra/tovarra.h usr/include/tovarra/host.h usr/$libdir/libtovarra-runtime.so usr/$libdir/libtovarra-host.a usr/$libdir/pkgconfig/tovarra.pc usr/$libdir/pkgconfig/tovarra-host.pc usr/$libdir/cmake/Tovarra/TovarraConfig.cmake"
  "tovarra|utils||usr/$bindir/tovarra usr/$bindir/tovarra-irman-sim usr/$bindir/tovarra-regsvr usr/$libdir/tovarra/libtovarra.so usr/share/tovarra/lounge-remote.keys usr/share/man/man1/tovarra.1.gz usr/share/man/man1/tovarra-irman-sim.1.gz usr/share/man/man1/tovarra-regsvr.1.gz usr/share/man/man5/tovarra-keys.5.gz"
)
root="$scratch/root"
debs=()
for entry in "${packages[@]}"; do
  IFS='|' read -r package section library files <<<"$entry"
  deb="$(ls "$scratch/out/${package}_"*.deb 2>/dev/null || true)"
  [ -n "$deb" ] || { problem "no package $package among: $(ls "$scratch/out")"; continue; }
  debs+=("$deb")
  dpkg-deb --field "$deb" >"$scratch/$package.control"
  for field in "Package: $package" "Section: $section" 'Maintainer: [^<]+ <[^@ ]+@[^@ ]+\.[a-z]+>' 'Description: .+'; do
    grep -Eqx "$field" "$scratch/$package.control" || problem "$package: no control field $field"
  done
  grep -q 'localhost' "$scratch/$package.control" && problem "$package: a maintainer at localhost"
  # Debian's limit for the summary and each line of the description.
  awk -v p="$package" '/^[^ ]/ { d = /^Description:/ } d && length($0) > 80 {
      print p ": a description line of " length($0) " columns: " $0; bad = 1 } END { exit bad }' \
    "$scratch/$package.control" >&2 || fail=1

  mkdir -p "$scratch/$package.meta"
  dpkg-deb --control "$deb" "$scratch/$package.meta"
  if [ -n "$library" ]; then
    grep -qx "$library $package (>= [0-9.]*)" "$scratch/$package.meta/shlibs" 2>/dev/null ||
      problem "$package: no shlibs line \"$library $package (>= VERSION)\""
    grep -qx 'activate-noawait ldconfig' "$scratch/$package.meta/triggers" 2>/dev/null ||
      problem "$package: no ldconfig trigger"
  fi

  dpkg -x "$deb" "$root"
  dpkg-deb --contents "$deb" >"$scratch/$package.contents"
  for file in $files "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"; do
    grep -q " \./$file\( -> .*\)\?$" "$scratch/$package.contents" || problem "$package lacks $file"
  done
  head -1 "$root/usr/share/doc/$package/copyright" 2>/dev/null |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    problem "$package: the copyright file is not machine-readable"
done
grep -qx 'Suggests: lirc' "$scratch/tovarra.control" || problem "tovarra: no Suggests: lirc"
grep -Eq '^Depends: .*libc6.*libstdc\+\+6.*libtovarra-runtime1' "$scratch/tovarra.control" ||
  problem "tovarra: does not depend on the C and C++ libraries and the runtime"
grep -q '^Depends: libtovarra-runtime1 (= ' "$scratch/libtovarra-dev.control" ||
  problem "libtovarra-dev: does not depend on the runtime of its version"
# Nothing uncompressed where Debian compresses.
find "$root/usr/share/man" "$root/usr/share/doc" -type f ! -name '*.gz' ! -name copyright |
  sed 's/^/uncompressed: /' | grep . >&2 && fail=1

if [ ${#debs[@]} -gt 0 ]; then
  echo "lintian:"
  lintian --fail-on error --pedantic --display-info "${debs[@]}" >"$scratch/lintian.out" 2>&1 ||
    problem "lintian found errors"
  cat "$scratch/lintian.out"
fi
[ "$fail" -eq 0 ] || exit 1

# The demo uses its own temporary registry and settings, and touches nothing of the user's. The
# unpacked tool finds its libraries and the module from where it lies, with nothing given.
unset TOVARRA_MODULE TOVARRA_TRACE LD_LIBRARY_PATH
"$root/usr/$bindir/tovarra" demo </dev/null >"$scratch/demo.out" 2>&1 || { cat "$scratch/demo.out" >&2; exit 1; }
grep 'summary:' "$scratch/demo.out"
