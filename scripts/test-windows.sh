#!/usr/bin/env bash
# Builds the Windows DLLs of one architecture and checks them under Wine:
#   scripts/test-windows.sh x86|x64 [DIR]   (DIR: build-win32/ or build-win64/)
# Both architectures are checked in one 64-bit Wine prefix (build-wine/prefix), which runs 32- and
# 64-bit programs side by side as 64-bit Windows does; each half registers its own DLL in its own
# registry view and takes it out again. Of the POSIX tree only the IRMan simulator is built (in
# build/), for the end-to-end checks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="$1"
case "$arch" in
  x86)
    dir="${2:-$root/build-win32}" deps="$root/build-win32-deps" objdump=i686-w64-mingw32-objdump
    format=pei-i386 system=syswow64 view=32
    ;;
  x64)
    dir="${2:-$root/build-win64}" deps="$root/build-win64-deps" objdump=x86_64-w64-mingw32-objdump
    format=pei-x86-64 system=system32 view=64
    ;;
  *) echo "test-windows: no such architecture: $arch (x86 or x64)" >&2; exit 2 ;;
esac
name="test-windows ($arch)"
# Wine is installed first: the tests are configured with its path, which must not come out
# empty on a machine that had no Wine yet.
"$root/scripts/setup-windows.sh" "$arch" "$deps"
wine_path="$(command -v wine)"
# With the unit tests, run as Windows programs through Wine (listed when they run).
"$root/scripts/build-windows.sh" "$arch" "$dir" -DTOVARRA_BUILD_TESTS=ON -DTOVARRA_WERROR=ON \
  -DGTest_DIR="$deps/googletest/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine_path"
. "$root/scripts/windows-checks.sh"
build_sim
wine_start

# The checks keep their settings in the build folder, never the user's, and trace nothing.
unset TOVARRA_TRACE
rm -f "$dir/windows-settings.ini"
export TOVARRA_SETTINGS="$(winepath -w "$dir/windows-settings.ini")"

echo "$name: the unit tests under Wine" >&2
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-windows-tests-XXXXXX")"
# Twice as many at once as there are processors: a test program under Wine spends much of its
# start waiting for the Wine server, not computing (on two cores: 18 s against 35 s).
if TOVARRA_SETTINGS="$(winepath -w "$scratch/settings.ini")" \
  ctest --test-dir "$dir" --output-on-failure -j "$((2 * $(nproc)))" --timeout 300 >"$dir/unit-tests.log" 2>&1; then
  tail -n 3 "$dir/unit-tests.log"
  echo "passed: the unit tests under Wine"
else
  cat "$dir/unit-tests.log"
  echo "FAILED: the unit tests under Wine"; fail=1
fi
rm -rf "$scratch"

# Keys are read in this architecture's view of the registry (64-bit Windows keeps two).
key_exists() { wine reg query "$1" "/reg:$view" </dev/null >/dev/null 2>&1; }
key_missing() { ! key_exists "$1"; }

# The images: the runtimes are linked in (only system DLLs and the host suite's are imported), and
# the module exports its four entry points by name at ordinals 1 to 4.
imports_only_system() {  # imports_only_system FILE
  local others
  others="$("$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -vxE 'kernel32\.dll|user32\.dll|advapi32\.dll|ole32\.dll|oleaut32\.dll|shell32\.dll|ws2_32\.dll|msvcrt\.dll|gorvik\.dll|dravix\.dll' || true)"
  [ -z "$others" ]
}
exports_in_order() {
  "$objdump" -p "$dir/bin/tovarra.dll" |
    sed -n '/Ordinal\/Name Pointer/,/^$/s/^\s*\[ *\([0-9]*\)\] \(.*\)/\1 \2/p' | tr '\n' ' ' |
    grep -qx '0 DllCanUnloadNow 1 DllGetClassObject 2 DllRegisterServer 3 DllUnregisterServer '
}
for image in tovarra.dll gorvik.dll dravix.dll tovarra.exe; do
  check "$image imports system DLLs and the host suite's only" imports_only_system "$dir/bin/$image"
done
check "tovarra.dll exports its four entry points by name, in ordinal order" exports_in_order
check "the exports' ordinals start at 1" grep -q "Ordinal Base 1" <("$objdump" -p "$dir/bin/tovarra.dll")

dll="$(winepath -w "$dir/bin/tovarra.dll")"
clsid='{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}'
# Each architecture's own regsvr32, as on 64-bit Windows: C:\windows\system32 holds the 64-bit
# one, C:\windows\syswow64 the 32-bit one.
regsvr32="C:\\windows\\$system\\regsvr32.exe"
check "the images are $format" grep -q "file format $format" <("$objdump" -f "$dir/bin/tovarra.dll")
check "regsvr32 registers the module" wine "$regsvr32" /s "$dll"
check "the ProgID names the class" key_exists 'HKCR\Tovarra.Receiver\CLSID'
check "the class's server is the DLL" key_exists "HKCR\\CLSID\\$clsid\\InprocServer32"
check "the category's class is treated as the receiver" key_exists 'HKCR\CLSID\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}\TreatAs'
# Only the library's version key: Wine's RegisterTypeLib writes FLAGS but no Interface\{IID} keys
# for interfaces that are not automation-compatible, so those keys are not looked for.
check "the type library is registered" key_exists 'HKCR\TypeLib\{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}\1.0'
check "the class implements the remote-control category" key_exists "HKCR\\CLSID\\$clsid\\Implemented Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}"
# End to end: the POSIX simulator plays an IRMan device on a pseudo-terminal that the prefix's
# COM1 points at.
echo "$name: a Windows host creates receivers and receives through one" >&2
winkeys="$(winepath -w "$keys")"
run_host "$dir" "the Windows host"

# tovarra.exe: the driver and COM2 are chosen while COM1 is unmapped, so no handshake reaches the
# simulator before the monitor selects COM1 and its script starts.
tool() { timeout 60 wine "$dir/bin/tovarra.exe" "$@" 2>&1 </dev/null | tr -d '\r'; }
# The port saved by the host above stands for no device now: the choice is saved all the same
# (exit status 4 says the device cannot be used).
tool driver IRMan >"$dir/driver.out" || true
check "tovarra.exe selects the IRMan driver" grep -qx 'driver: IRMan Driver v1.0' "$dir/driver.out"
tool port COM2 >"$dir/port2.out" || true
check "COM2 has no device: its status says so" grep -q "No receiver device is connected to the selected COM Port" "$dir/port2.out"

# Why the port cannot be used, as `status --probe` names it from the system's refusal to open it
# (the driver's own status stays its one text). COM2 stands for what dosdevices/com2 points at.
map_com2() {  # map_com2 TARGET: COM2 stands for TARGET; for nothing when it is empty
  if [ -n "$1" ]; then ln -sfn "$1" "$WINEPREFIX/dosdevices/com2"; else rm -f "$WINEPREFIX/dosdevices/com2"; fi
}
probe() {  # probe NAME: `status --probe`, its output and exit status in NAME.out
  local status=0
  timeout 60 wine "$dir/bin/tovarra.exe" status --probe </dev/null >"$dir/$1.raw" 2>&1 || status=$?
  tr -d '\r' <"$dir/$1.raw" >"$dir/$1.out"
  echo "exit status $status" >>"$dir/$1.out"
}
check_probe() {  # check_probe DESCRIPTION NAME REASON: the driver's status, REASON on stderr, exit status 4
  if grep -qxF 'status: No receiver device is connected to the selected COM Port' "$dir/$2.out" &&
    grep -qxF "tovarra status: $3" "$dir/$2.out" && grep -qxF 'exit status 4' "$dir/$2.out"; then
    echo "passed: $1"
  else
    echo "FAILED: $1; it printed:"
    sed 's/^/    /' "$dir/$2.out"
    fail=1
  fi
}
not_serial='COM2 is not a serial port, so no serial receiver can be on it; choose the port the receiver is on'
map_com2 ""
probe probe-missing
check_probe "status --probe: a COM2 mapped nowhere does not exist" probe-missing \
  'COM2 does not exist; plug the receiver in, or choose the port the receiver is on'
map_com2 /dev/null
probe probe-null
check_probe "status --probe: the null device is not a serial port" probe-null "$not_serial"
printf 'x' >"$dir/plain-file"
map_com2 "$dir/plain-file"
probe probe-file
check_probe "status --probe: a file is not a serial port" probe-file "$not_serial"
# A file this user may only read. Root opens any file for writing, but not a read-only
# attribute of sysfs.
denied="$dir/read-only-file"
rm -f "$denied" && printf 'x' >"$denied" && chmod 0444 "$denied"
if (exec 3<>"$denied") 2>/dev/null; then denied=/sys/kernel/uevent_seqnum; fi
if [ -e "$denied" ] && ! (exec 3<>"$denied") 2>/dev/null; then
  map_com2 "$denied"
  probe probe-denied
  check_probe "status --probe: a device this user may not write has no permission ($denied)" probe-denied \
    'COM2 (\\.\COM2): no permission to open it for reading and writing; ask for access to it'
else
  echo "skipped: status --probe without permission (nothing here refuses this user a read-write opening)"
fi
# Another program holds the port: a Windows program keeps a file open for writing (cmd.exe
# waiting for a line, with its output sent to COM2) until the script gives it the line. Wine
# refuses a second opening of a file opened without sharing, though not of a serial port.
: >"$dir/held-file"
map_com2 "$dir/held-file"
rm -f "$dir/holder.fifo" && mkfifo "$dir/holder.fifo"
wine cmd /c "set /p line=held> COM2" <"$dir/holder.fifo" >/dev/null 2>&1 &
holder_pid=$!
exec 7>"$dir/holder.fifo"
for _ in $(seq 50); do [ -s "$dir/held-file" ] && break; sleep 0.1; done
probe probe-in-use
echo >&7
exec 7>&-
wait "$holder_pid" || true
check_probe "status --probe: a port another program holds is in use" probe-in-use \
  'COM2 (\\.\COM2) is in use by another program; stop it, or choose another port'
map_com2 ""
tool drivers >"$dir/drivers.out" || true
check "tovarra.exe lists the drivers, the IRMan driver current" grep -q '^\* 1  IRMan Driver v1.0' "$dir/drivers.out"
check "tovarra.exe lists the LIRC driver" grep -qx '  2  LIRC Client Driver v1.0' "$dir/drivers.out"
tool status >"$dir/status.out" || true
check "tovarra.exe status names the saved driver" grep -qx 'driver: IRMan Driver v1.0' "$dir/status.out"
tool check "$winkeys" >"$dir/check.out" || true
check "tovarra.exe check reads the sample key file whole" grep -q '37 bindings, .*the whole file was read' "$dir/check.out"
start_sim "$dir" monitor $'wait 300\nIRVK_PLAY\nwait 700\nIRVK_STOP\nwait 500\nhangup\n'
# Its input cannot end it (it is not watched when it is NUL), so only the hang-up can.
status=0
timeout 60 wine "$dir/bin/tovarra.exe" monitor --port COM1 --keys "$winkeys" </dev/null >"$dir/monitor.raw" 2>&1 ||
  status=$?
end_sim
tr -d '\r' <"$dir/monitor.raw" >"$dir/monitor.out"
cat "$dir/monitor.out"
check "the device's handshake is answered and the driver runs" grep -q "status: Driver is configured correctly and is running" "$dir/monitor.out"
check "the first code is delivered with its key" grep -q "IRVK_PLAY" "$dir/monitor.out"
check "the second code is delivered with its key" grep -q "IRVK_STOP" "$dir/monitor.out"
check "a hang-up ends the reader: not running" grep -q "status: Driver is not running" "$dir/monitor.out"
check "the monitor reports the hang-up" grep -q "the device went away" "$dir/monitor.out"
# 4: the device went away; 124 would be the time-out's.
check "the monitor exits at the hang-up, with status 4 ($status)" test "$status" -eq 4

# Names beyond the ANSI code page (1252 here), as a user profile in Cyrillic or Japanese has
# them: a key file, a settings file, and a key file remembered in the settings.
wide="$dir/$(printf '\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd-\xe5\xa4\xaa\xe9\x83\x8e')"
rm -rf "$wide" && mkdir -p "$wide"
widekeys="$(printf '\xd0\xbf\xd1\x83\xd0\xbb\xd1\x8c\xd1\x82').keys"
cp "$keys" "$wide/$widekeys"
winwide="$(winepath -w "$wide")"
tool check "$winwide\\$widekeys" >"$dir/check-wide.out" || true
check "tovarra.exe check reads a key file named outside the ANSI code page" \
  grep -q '37 bindings, .*the whole file was read' "$dir/check-wide.out"
TOVARRA_SETTINGS="$winwide\\settings.ini" tool driver IRMan >"$dir/driver-wide.out" || true
check "the driver choice is saved in a settings file named outside the ANSI code page" \
  grep -qx 'Input Driver=IRManDriverV1' <(tr -d '\r' <"$wide/settings.ini")
TOVARRA_SETTINGS="$winwide\\settings.ini" tool keyfile "$winwide\\$widekeys" >"$dir/keyfile-wide.out" || true
# The settings library takes ANSI text: the name goes there as its short form.
check "such a key file is remembered by its short name" \
  env LC_ALL=C grep -qx 'Key File=[ -~]*~[ -~]*' <(tr -d '\r' <"$wide/settings.ini")
TOVARRA_SETTINGS="$winwide\\settings.ini" tool keys --bound "$winwide\\$widekeys" >"$dir/keys-wide.out" || true
check "tovarra.exe keys --bound reads it too" grep -q 'IRVK_PLAY' "$dir/keys-wide.out"

check "regsvr32 /u unregisters it" wine "$regsvr32" /s /u "$dll"
check "the ProgID is gone" key_missing 'HKCR\Tovarra.Receiver'
check "the class is gone" key_missing "HKCR\\CLSID\\$clsid"
check "the category's TreatAs is gone" key_missing 'HKCR\CLSID\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}'
check "the type library is gone" key_missing 'HKCR\TypeLib\{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}'

finish
