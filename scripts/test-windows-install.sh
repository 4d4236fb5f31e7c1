#!/usr/bin/env bash
# Checks the Windows packages under Wine, in the 64-bit prefix the other Windows checks use
# (build-wine/prefix; they leave nothing of ours registered in it):
#   scripts/test-windows-install.sh [DIR [WIN32_BUILD WIN64_BUILD]]
# DIR is where scripts/package-windows.sh builds the packages (build-packages/); the build
# folders are those it packages (build-win32/, build-win64/), whose host_receive.exe are the
# Windows hosts run here. It checks that:
# - each package registers what regsvr32 registers for the same files in the same folders (the
#   registry exported before and after, compared);
# - with both installed, the files are where they belong, and a 32-bit and a 64-bit host each
#   create receivers (by ProgID, class identifier and the category's TreatAs) and receive from
#   the simulated IRMan device behind the prefix's COM1;
# - the developer kit's example, built from the unpacked zip with each MinGW-w64 compiler, prints
#   the keys it hears through the installed receiver of its architecture;
# - removing the 32-bit package leaves the 64-bit one working (the keys both views share stay);
# - removing both leaves the registry as it was before (but for Windows Installer's and Wine's
#   own records), and none of the files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build-packages}"
win32="${2:-$root/build-win32}"
win64="${3:-$root/build-win64}"

# Wine with its 64-bit half, MinGW-w64 for both architectures, and the packages.
"$root/scripts/setup-windows.sh" x64 "$root/build-win64-deps"
"$root/scripts/package-windows.sh" "$out" "$win32" "$win64"
out="$(cd "$out" && pwd)"
version="$(sed -n 's/^project(tovarra VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
for build in "$win32" "$win64"; do cmake --build "$build" -j "$(nproc)" --target host_receive; done
name="test-windows-install"
. "$root/scripts/windows-checks.sh"
build_sim
work="$out/install-check"
rm -rf "$work" && mkdir -p "$work"
unset TOVARRA_TRACE
wine_start

drive_c="$WINEPREFIX/drive_c"
folder32="$drive_c/Program Files (x86)/Tovarra"
folder64="$drive_c/Program Files/Tovarra"
files=(tovarra.dll gorvik.dll dravix.dll tovarra.exe lounge-remote.keys)

# The registry as lines "KEY" and "KEY<tab>VALUE", sorted, from reg export: HKEY_LOCAL_MACHINE
# through the 64-bit view (which holds the 32-bit view's keys under Wow6432Node) and
# HKEY_CURRENT_USER, or with `classes` only the classes of both views (what classes_added looks
# at, and far quicker to export and read). A value continued on the next line (hex) is joined.
snapshot() {  # snapshot NAME [classes]: NAME.keys
  local hive n=0
  local hives=(HKLM HKCU)
  [ "${2:-}" = classes ] && hives=('HKLM\Software\Classes' 'HKLM\Software\Wow6432Node\Classes')
  : >"$work/$1.keys.tmp"
  for hive in "${hives[@]}"; do
    n=$((n + 1))
    wine reg export "$hive" "$(winepath -w "$work/$1-$n.reg")" /reg:64 /y </dev/null >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$work/$1-$n.reg" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' | awk '
      /\\$/ { pending = pending substr($0, 1, length($0) - 1); next }
      { line = pending $0; pending = "" }
      line ~ /^\[.*\]$/ { key = substr(line, 2, length(line) - 2); print key; next }
      line == "" || line ~ /^Windows Registry Editor/ { next }
      { print key "\t" line }' >>"$work/$1.keys.tmp"
  done
  LC_ALL=C sort "$work/$1.keys.tmp" >"$work/$1.keys"
  rm -f "$work/$1.keys.tmp"
}
# What a registration added to the classes: lines of AFTER not in BEFORE, below
# HKLM\Software\Classes (either view), but for Windows Installer's own records of its products.
classes_added() {  # classes_added BEFORE AFTER
  LC_ALL=C comm -13 "$work/$1.keys" "$work/$2.keys" |
    grep -E '^HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Classes\\' |
    grep -vE '^HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Classes\\(Wow6432Node\\)?Installer(\\|$)' || true
}
# The same registration by regsvr32 and by a package: the same lines. Wine's RegisterTypeLib
# writes the library's FLAGS as 8: it adds LIBFLAG_FHASDISKIMAGE, which GetLibAttr reports for
# any library loaded from a file; the package writes the library's own flags, 0.
same_registration() {  # same_registration DESCRIPTION REFERENCE PACKAGE (files of lines)
  sed 's/^\(.*\\TypeLib\\{[^}]*}\\[0-9a-f.]*\\FLAGS\t@=\)"8"$/\1"0"/I' "$2" >"$2.flags"
  if diff "$2.flags" "$3" >"$3.diff"; then
    echo "passed: $1 ($(grep -c . "$3") lines)"
  else
    echo "FAILED: $1; regsvr32 (<) and the package (>) differ:"
    sed 's/^/    /' "$3.diff"
    fail=1
  fi
}

# The reference: regsvr32 of each architecture (the 32-bit one from syswow64) registering the
# packaged files, copied to the folders the packages install them to, then unregistering them.
echo "test-windows-install: what regsvr32 registers" >&2
snapshot ref-before classes
mkdir -p "$folder32" "$folder64"
for f in "${files[@]}"; do cp "$out/stage-x86/$f" "$folder32/"; cp "$out/stage-x64/$f" "$folder64/"; done
wine 'C:\windows\syswow64\regsvr32.exe' /s 'C:\Program Files (x86)\Tovarra\tovarra.dll' </dev/null >/dev/null 2>&1
snapshot ref-x86 classes
wine 'C:\windows\system32\regsvr32.exe' /s 'C:\Program Files\Tovarra\tovarra.dll' </dev/null >/dev/null 2>&1
snapshot ref-both classes
wine 'C:\windows\system32\regsvr32.exe' /s /u 'C:\Program Files\Tovarra\tovarra.dll' </dev/null >/dev/null 2>&1
wine 'C:\windows\syswow64\regsvr32.exe' /s /u 'C:\Program Files (x86)\Tovarra\tovarra.dll' </dev/null >/dev/null 2>&1
rm -rf "$folder32" "$folder64"
classes_added ref-before ref-x86 >"$work/ref-x86.added"
classes_added ref-before ref-both >"$work/ref-both.added"
check "regsvr32 registers the class in each view" grep -q 'CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}\\InprocServer32' "$work/ref-both.added"

msi32="$(winepath -w "$out/tovarra-$version-x86.msi")"
msi64="$(winepath -w "$out/tovarra-$version-x64.msi")"
msiexec() {  # msiexec /i|/x PACKAGE: quietly; its log in install-check/
  wine msiexec "$1" "$2" /qn /l*v "$(winepath -w "$work/msiexec-$3.log")" </dev/null >/dev/null 2>&1
}
ls "$drive_c/windows/Installer" 2>/dev/null | LC_ALL=C sort >"$work/installer-before.list" || true
snapshot before
check "the 32-bit package installs" msiexec /i "$msi32" install-x86
snapshot x86 classes
classes_added before x86 >"$work/x86.added"
same_registration "the 32-bit package registers what regsvr32 registers" "$work/ref-x86.added" "$work/x86.added"
check "the 64-bit package installs beside it" msiexec /i "$msi64" install-x64
snapshot both classes
classes_added before both >"$work/both.added"
same_registration "with both, the registry holds what regsvr32 of both writes" "$work/ref-both.added" "$work/both.added"
for f in "${files[@]}"; do
  check "Program Files (x86)\\Tovarra\\$f is the 32-bit package's" cmp "$out/stage-x86/$f" "$folder32/$f"
  check "Program Files\\Tovarra\\$f is the 64-bit package's" cmp "$out/stage-x64/$f" "$folder64/$f"
done

# A Windows host of each architecture creates receivers every way and receives through one, as
# scripts/test-win32.sh runs it: the simulator plays an IRMan device on a pseudo-terminal that
# the prefix's COM1 points at, COM2 is mapped nowhere. The installed sample key file binds the
# codes it sends.
rm -f "$WINEPREFIX/dosdevices/com2"
installed_keys='C:\Program Files\Tovarra\lounge-remote.keys'
# (Not the shared run_host: the installed key file, and a failure shows the host's whole log.)
install_host() {  # run_host NAME BUILD: host_receive.exe of BUILD, from a folder of its own
  local status=0
  mkdir -p "$work/$1" && cp "$2/bin/host_receive.exe" "$work/$1/"
  start_sim "$work" "$1" "$host_script"
  # Fresh settings: the host expects reception off at first.
  TOVARRA_SETTINGS="$(winepath -w "$work/$1/settings.ini")" timeout 60 wine "$work/$1/host_receive.exe" "$installed_keys" \
    </dev/null >"$work/$1/host.log" 2>&1 || status=$?
  end_sim
  if [ "$status" -eq 0 ] && grep -q '^done: 2 codes sent, 2 handshakes' "$work/$1.sim.out"; then
    echo "passed: $3"
  else
    tr -d '\r' <"$work/$1/host.log" | sed 's/^/    /'
    echo "FAILED: $3 (exit status $status)"
    fail=1
  fi
}
echo "test-windows-install: a 32-bit and a 64-bit host receive through the installed receivers" >&2
install_host host-x86 "$win32" "a 32-bit host creates receivers of the 32-bit package and receives"
install_host host-x64 "$win64" "a 64-bit host creates receivers of the 64-bit package and receives"

# The developer kit, unpacked: its example host built with each MinGW-w64 compiler as a user
# would (no toolchain file, warnings as errors, GNU extensions warned of), its headers compiled as
# C too, and each example run against the installed receiver of its architecture. The driver and
# port are chosen with the installed tovarra.exe while COM1 is mapped nowhere (the choice is saved
# all the same), so no handshake reaches the simulator before the example's.
echo "test-windows-install: the developer kit's example host" >&2
mkdir -p "$work/kit" && (cd "$work/kit" && unzip -q "$out/tovarra-$version-sdk.zip")
kit="$work/kit/tovarra-$version-sdk"
strict="-Wall -Wextra -pedantic -Werror"
printf '#include "tovarra.h"\n#include "tovarra_host.h"\nint main(void) { return IRVK_PLAY == 0x200000UL ? 0 : 1; }\n' \
  >"$work/kit/header_check.c"
export TOVARRA_SETTINGS="$(winepath -w "$work/kit/settings.ini")"
tool64='C:\Program Files\Tovarra\tovarra.exe'
timeout 60 wine "$tool64" driver IRMan </dev/null >"$work/kit/driver.out" 2>&1 || true
timeout 60 wine "$tool64" port COM1 </dev/null >"$work/kit/port.out" 2>&1 || true
check "the installed tovarra.exe saves the IRMan driver on COM1" grep -qx 'Input Driver=IRManDriverV1' \
  <(tr -d '\r' <"$work/kit/settings.ini")
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  build="$work/kit/build-$triple"
  check "the kit's headers compile as C ($triple)" "$triple-gcc" $strict -I "$kit/include" -c \
    -o "$work/kit/header_check-$triple.o" "$work/kit/header_check.c"
  if cmake -S "$kit/example" -B "$build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_CXX_COMPILER="$triple-g++-posix" \
    -DCMAKE_C_FLAGS="$strict" -DCMAKE_CXX_FLAGS="$strict" >"$work/kit/cmake-$triple.log" 2>&1 &&
    cmake --build "$build" >>"$work/kit/cmake-$triple.log" 2>&1; then
    echo "passed: the kit's example host builds with $triple"
  else
    sed 's/^/    /' "$work/kit/cmake-$triple.log"
    echo "FAILED: the kit's example host builds with $triple"; fail=1
    continue
  fi
  start_sim "$work" "example-$triple" $'wait 300\nIRVK_PLAY\nwait 700\nIRVK_STOP\nwait 500\nhangup\n'
  status=0
  timeout 60 wine "$build/host_example.exe" "$installed_keys" 2 </dev/null >"$work/kit/example-$triple.raw" 2>&1 || status=$?
  end_sim
  tr -d '\r' <"$work/kit/example-$triple.raw" >"$work/kit/example-$triple.out"
  if [ "$status" -eq 0 ] && grep -qx 'key IRVK_PLAY (0x200000)' "$work/kit/example-$triple.out" &&
    grep -qx 'key IRVK_STOP (0x210000)' "$work/kit/example-$triple.out"; then
    echo "passed: the example host ($triple) prints the keys it hears"
  else
    sed 's/^/    /' "$work/kit/example-$triple.out"
    echo "FAILED: the example host ($triple) prints the keys it hears (exit status $status)"; fail=1
  fi
done
unset TOVARRA_SETTINGS

check "the 32-bit package is removed" msiexec /x "$msi32" remove-x86
for f in "${files[@]}"; do check "Program Files (x86)\\Tovarra\\$f is gone" not test -e "$folder32/$f"; done
check "its folder is gone" not test -e "$folder32"
check "the 32-bit view's class is gone" not wine reg query 'HKCR\CLSID\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}' /reg:32
check "the 64-bit view's class stays" wine reg query 'HKCR\CLSID\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}\InprocServer32' /reg:64
check "the ProgID both views share stays" wine reg query 'HKCR\Tovarra.Receiver\CLSID' /reg:64
install_host host-x64-alone "$win64" "the 64-bit host still creates receivers and receives"

check "the 64-bit package is removed" msiexec /x "$msi64" remove-x64
for f in "${files[@]}"; do check "Program Files\\Tovarra\\$f is gone" not test -e "$folder64/$f"; done
check "its folder is gone" not test -e "$folder64"
ls "$drive_c/windows/Installer" 2>/dev/null | LC_ALL=C sort >"$work/installer-after.list" || true
check "Windows Installer keeps no copy of either package" cmp "$work/installer-before.list" "$work/installer-after.list"
snapshot after
# Everything that differs from before, but for what is not ours: the empty containers Windows
# Installer makes for its records the first time it runs (any Windows has them; a key line alone,
# nothing below them), and what Wine records of the machine as its programs start (the network
# cards it finds, in the view of whichever program looked first; the count of services started;
# its display driver's state).
LC_ALL=C comm -3 "$work/before.keys" "$work/after.keys" >"$work/after.diff"
tab=$'\t'
installer_containers="^$tab"'HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer(\\(Features|Products|UpgradeCodes))?|Microsoft\\Windows\\CurrentVersion\\Installer\\(UpgradeCodes|UserData(\\S-1-5-18(\\(Components|Products))?)?))$'
wine_records="^$tab?"'HKEY_LOCAL_MACHINE\\(Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\NetworkCards|System\\CurrentControlSet\\Control\\(ServiceCurrent|Video))(\\|'"$tab"'|$)'
grep -vE "$installer_containers" "$work/after.diff" | grep -vE "$wine_records" >"$work/after.ours" || true
if [ -s "$work/after.ours" ]; then
  echo "FAILED: the registry is as it was before the packages; left or changed:"
  sed 's/^/    /' "$work/after.ours"
  fail=1
else
  echo "passed: the registry is as it was before the packages (of $(grep -c . "$work/after.diff") lines that differ, none is ours)"
fi

finish
