#!/usr/bin/env bash
# The 32-bit and the 64-bit module side by side in one 64-bit Wine prefix, as on 64-bit Windows:
# each registered with its own regsvr32 in its own registry view, a host of each architecture
# creating receivers and receiving, one settings file for both, and either one unregistered
# leaving the other working.   scripts/test-windows-side-by-side.sh [DIR32 DIR64]
# (DIR32, DIR64: build-win32/ and build-win64/, built with their tests by test-win32.sh and
# test-win64.sh, which run first.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
d32="${1:-$root/build-win32}"
d64="${2:-$root/build-win64}"
name="test-windows (side by side)"
for d in "$d32" "$d64"; do
  if [ ! -f "$d/bin/host_receive.exe" ]; then
    echo "$name: $d has no Windows build with its tests (run scripts/test-win32.sh and scripts/test-win64.sh first)" >&2
    exit 1
  fi
done
. "$root/scripts/windows-checks.sh"
build_sim
wine_start
unset TOVARRA_TRACE TOVARRA_SETTINGS

clsid='{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}'
regsvr32_32='C:\windows\syswow64\regsvr32.exe'
regsvr32_64='C:\windows\system32\regsvr32.exe'
dll32="$(winepath -w "$d32/bin/tovarra.dll")"
dll64="$(winepath -w "$d64/bin/tovarra.dll")"
# The server each view records, as a Unix path.
server_in_view() {  # server_in_view 32|64
  local value
  value="$(wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve "/reg:$1" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *(Default) *REG_SZ *//p')"
  [ -n "$value" ] && readlink -f "$(winepath -u "$value" 2>/dev/null)"
}
records() { [ "$(server_in_view "$1")" = "$(readlink -f "$2")" ]; }  # records 32|64 FILE
registered() { [ -n "$(server_in_view "$1")" ]; }

check "the 32-bit module registers with the 32-bit regsvr32" wine "$regsvr32_32" /s "$dll32"
check "the 64-bit module registers with the 64-bit regsvr32" wine "$regsvr32_64" /s "$dll64"
check "the 32-bit view records the 32-bit DLL" records 32 "$d32/bin/tovarra.dll"
check "the 64-bit view records the 64-bit DLL" records 64 "$d64/bin/tovarra.dll"

# Each host run starts from settings of its own, with reception off, as it expects.
host() {  # host DIR LABEL
  rm -f "$1/side-by-side.ini"
  TOVARRA_SETTINGS="$(winepath -w "$1/side-by-side.ini")" run_host "$1" "$2"
}
echo "$name: a 64-bit and a 32-bit host each create receivers and receive" >&2
host "$d64" "the 64-bit host"
host "$d32" "the 32-bit host"

# Both read and write the one settings file of the user's profile (%APPDATA% is not redirected
# for 32-bit programs): a driver one chooses is the other's choice too. The tool of each
# architecture chooses, the other reads.
appdata="$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')"
settings="$(winepath -u "$appdata")/Tovarra/settings.ini"
saved="$(cat "$settings" 2>/dev/null || true)"
tool() {  # tool DIR ARGS...
  local d="$1"
  shift
  timeout 60 wine "$d/bin/tovarra.exe" "$@" 2>&1 </dev/null | tr -d '\r'
}
tool "$d64" driver LIRC >"$d64/side-driver.out" || true
check "the 32-bit tool reads the driver the 64-bit tool chose" \
  grep -qx 'driver: LIRC Client Driver v1.0' <(tool "$d32" status)
tool "$d32" driver 0 >"$d32/side-driver.out" || true
check "the 64-bit tool reads the driver the 32-bit tool chose" grep -qx 'driver: IR Disabled' <(tool "$d64" status)
if [ -n "$saved" ]; then printf '%s' "$saved" >"$settings"; else rm -f "$settings"; fi

# Either one unregistered, the other keeps working.
check "the 32-bit module unregisters" wine "$regsvr32_32" /s /u "$dll32"
check "the 32-bit view has no server of ours now" not registered 32
check "the 64-bit view still records the 64-bit DLL" records 64 "$d64/bin/tovarra.dll"
host "$d64" "the 64-bit host with the 32-bit module unregistered"
check "the 32-bit module registers again" wine "$regsvr32_32" /s "$dll32"
check "the 64-bit module unregisters" wine "$regsvr32_64" /s /u "$dll64"
check "the 64-bit view has no server of ours now" not registered 64
check "the 32-bit view still records the 32-bit DLL" records 32 "$d32/bin/tovarra.dll"
host "$d32" "the 32-bit host with the 64-bit module unregistered"
check "the 32-bit module unregisters" wine "$regsvr32_32" /s /u "$dll32"
check "nothing of ours is left in either view" not registered 32
check "nothing of ours is left in the 64-bit view" not registered 64
finish
