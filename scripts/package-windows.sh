#!/usr/bin/env bash
# Builds the Windows packages into DIR (build-packages/):
#   scripts/package-windows.sh [DIR [WIN32_BUILD WIN64_BUILD]]
#   tovarra-VERSION-x86.msi, tovarra-VERSION-x64.msi   the installers (wixl)
#   tovarra-VERSION-sdk.zip                            the developer kit
# The DLLs come from the two Windows build folders (build-win32/ and build-win64/): a folder that
# is not configured yet is built as scripts/build-win32.sh (build-win64.sh) builds it, one that
# is keeps its configuration. The registration the installers write is made from the module's
# registration script by tovarra-wix-registry, built in the POSIX tree (build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build-packages}"
win32="${2:-$root/build-win32}"
win64="${3:-$root/build-win64}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The version lives in the top CMakeLists.txt only.
version="$(sed -n 's/^project(tovarra VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "package-windows: no version in $root/CMakeLists.txt" >&2; exit 1; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in wixl zip; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package-windows: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The images of one architecture, built as the folder is configured.
build_windows() {  # build_windows x86|x64 DIR
  if [ -f "$2/CMakeCache.txt" ]; then
    cmake --build "$2" -j "$(nproc)" --target tovarra gorvik dravix tovarra_cli
  elif [ "$1" = x86 ]; then
    "$root/scripts/build-win32.sh" "$2"
  else
    "$root/scripts/build-win64.sh" "$2"
  fi
}
build_windows x86 "$win32"
build_windows x64 "$win64"
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target tovarra-wix-registry -j "$(nproc)"

# The registration, as DllRegisterServer writes it: the keys both views share, and those of each
# package's own view.
wxs="$out/wxs"
rm -rf "$wxs" && mkdir -p "$wxs"
for part in shared x86 x64; do
  "$root/build/bin/tovarra-wix-registry" "$part" "$root/module/receiver.rgs" "$root/module/tovarra.idl" \
    >"$wxs/registration-$part.wxi"
done

# The name-based (SHA-1, version 5) UUID of a name in a namespace, in capitals: a product code
# that is the same for every build of one version and architecture and changes with the version.
uuid5() {  # uuid5 NAMESPACE NAME
  local hash b6 b8
  hash="$({ printf "$(printf '%s' "${1//-/}" | sed 's/../\\x&/g')"; printf '%s' "$2"; } | sha1sum | cut -c1-32)"
  b6=$(((0x${hash:12:2} & 0x0F) | 0x50))
  b8=$(((0x${hash:16:2} & 0x3F) | 0x80))
  printf '%s-%s-%02x%s-%02x%s-%s\n' "${hash:0:8}" "${hash:8:4}" "$b6" "${hash:14:2}" "$b8" "${hash:18:2}" \
    "${hash:20:12}" | tr 'a-f' 'A-F'
}
product_namespace=0FFA5FDB-6349-4EA5-8F80-0B0BF0B54DE0

# One package per architecture. The images are installed without their debugging information,
# as the Debian package is.
package() {  # package x86|x64 BUILD TOOL_PREFIX
  local arch="$1" build="$2" stage="$out/stage-$1" msi="$out/tovarra-$version-$1.msi"
  rm -rf "$stage" && mkdir -p "$stage"
  for image in tovarra.dll gorvik.dll dravix.dll tovarra.exe; do
    "$3-strip" --strip-debug -o "$stage/$image" "$build/bin/$image"
  done
  cp "$root/samples/lounge-remote.keys" "$stage/"
  # wixl takes the files' sources relative to the folder it runs in (an absolute one it does not
  # find). What it reports on stderr is kept, and shown when it fails.
  if ! (cd "$out" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" \
    -D ProductCode="$(uuid5 "$product_namespace" "tovarra-$arch-$version")" -D Stage="stage-$arch" -I wxs \
    -o "$msi.tmp" "$root/packaging/windows/tovarra.wxs") 2>"$out/wixl-$arch.log"; then
    cat "$out/wixl-$arch.log" >&2
    echo "package-windows: wixl failed for $arch" >&2
    exit 1
  fi
  mv -f "$msi.tmp" "$msi"
  echo "package-windows: $msi"
}
package x86 "$win32" i686-w64-mingw32
package x64 "$win64" x86_64-w64-mingw32

# The developer kit: the interface header and the identifiers' definitions made by widl from the
# interface description (with the system IDL files the build found), the host header with the
# key codes of the public header, both type libraries, the example host and its CMake file.
kit_name="tovarra-$version-sdk"
kit="$out/$kit_name"
rm -rf "$kit" && mkdir -p "$kit/include" "$kit/typelib/x86" "$kit/typelib/x64" "$kit/example"
idl_include="$(sed -n 's/^TOVARRA_IDL_INCLUDE:PATH=//p' "$win32/CMakeCache.txt")"
# Run from the description's folder: the header names the file it was made from.
(cd "$root/module" && i686-w64-mingw32-widl -m32 -I "$idl_include" -h -H "$kit/include/tovarra.h" \
  -u -U "$kit/include/tovarra_i.c" tovarra.idl)
# The public header's key codes, "    IRVK_PLAY = 0x200000,", in its order.
keys="$(awk '/^enum : ULONG \{/ { on = 1; next } on && /^\};/ { on = 0 }
  on && $1 ~ /^IRVK_[A-Z0-9_]+$/ && $2 == "=" { sub(/,$/, "", $3); print $1, $3 }' "$root/include/tovarra/tovarra.h")"
[ "$(printf '%s\n' "$keys" | grep -c .)" -gt 100 ] || { echo "package-windows: no key codes in include/tovarra/tovarra.h" >&2; exit 1; }
printf '%s\n' "$keys" | awk '{ printf "#define %s %sUL\n", $1, $2 }' >"$out/key-codes.txt"
printf '%s\n' "$keys" | awk '{ if (NR > 1) print line " \\"; line = "    X(" $1 ")" } END { print line }' >"$out/key-list.txt"
awk -v codes="$out/key-codes.txt" -v list="$out/key-list.txt" '
  $0 == "@KEY_CODES@" { while ((getline line < codes) > 0) print line; next }
  $0 == "@KEY_LIST@" { while ((getline line < list) > 0) print line; next }
  { print }' "$root/packaging/sdk/tovarra_host.h.in" >"$kit/include/tovarra_host.h"
cp "$win32/module/tovarra.tlb" "$kit/typelib/x86/"
cp "$win64/module/tovarra.tlb" "$kit/typelib/x64/"
cp "$root/packaging/sdk/example/host_example.cpp" "$root/packaging/sdk/example/CMakeLists.txt" "$kit/example/"
# The read-me with Windows line ends.
sed "s/@VERSION@/$version/g; s/\$/\r/" "$root/packaging/sdk/README.txt" >"$kit/README.txt"
rm -f "$out/$kit_name.zip.tmp"
(cd "$out" && zip -q -r -X "$kit_name.zip.tmp" "$kit_name")
mv -f "$out/$kit_name.zip.tmp" "$out/$kit_name.zip"
echo "package-windows: $out/$kit_name.zip"
