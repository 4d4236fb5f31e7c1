# What the Windows checks share (sourced by test-windows.sh and test-windows-side-by-side.sh): the
# one 64-bit Wine prefix they run in, its server, a check that reports itself, and the POSIX
# simulator playing an IRMan device behind the prefix's COM1. The caller sets `root` and `name`.

# One Wine server for the whole check, started before any Wine program would start its own:
# persistent, so it outlives wineboot, and with its output sent nowhere. A server that a Wine
# program starts keeps that program's output open (a captured test never ends), and it dumps its
# objects to that output, tens of thousands of lines, when a pseudo-terminal it took for its
# controlling terminal hangs up. The prefix is 64-bit: it runs 32- and 64-bit programs side by
# side, as 64-bit Windows does.
export WINEPREFIX="$root/build-wine/prefix" WINEARCH=win64 WINEDEBUG=-all
# Under a C or POSIX locale Wine cannot open a file named outside ASCII, even wide: the checks of
# such names need a UTF-8 one (Windows' ANSI code page stays 1252).
export LC_ALL=C.UTF-8
sim_pid=""
fail=0
wine_start() {
  mkdir -p "$WINEPREFIX"
  wineserver -k </dev/null >/dev/null 2>&1 || true  # one an interrupted run left
  trap wine_cleanup EXIT
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    echo "$name: Wine's server did not start for $WINEPREFIX" >&2
    exit 1
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$name: making a 64-bit Wine prefix (it runs 32- and 64-bit programs)" >&2
    wineboot -i </dev/null >/dev/null 2>&1
  fi
  # Wine's services start with the first program; here, with their output sent nowhere too.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}
wine_cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

check() {  # check DESCRIPTION COMMAND...: runs the command, reports it
  if "${@:2}" >/dev/null 2>&1; then echo "passed: $1"; else echo "FAILED: $1"; fail=1; fi
}
not() { ! "$@"; }
finish() {  # the summary line, and the exit status
  [ "$fail" -eq 0 ] && echo "$name: all passed" || { echo "$name: failures" >&2; exit 1; }
}

# The simulator answers every handshake (I then R) and starts its script at the first one.
sim="$root/build/bin/tovarra-irman-sim"
keys="$root/samples/lounge-remote.keys"
build_sim() {  # of the POSIX tree, only the simulator
  [ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target tovarra-irman-sim -j "$(nproc)"
}
start_sim() {  # start_sim DIR NAME SCRIPT: plays SCRIPT (text) from DIR/NAME.script, its output in DIR/NAME.sim.out
  printf '%s' "$3" >"$1/$2.script"
  # Its own session: the wineserver must not take the device for its controlling terminal.
  setsid "$sim" --script "$1/$2.script" --keys "$keys" --handshake-timeout 30000 \
    </dev/null >"$1/$2.sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^device: ' "$1/$2.sim.out" && break; sleep 0.1; done
  ln -sfn "$(sed -n 's/^device: //p' "$1/$2.sim.out")" "$WINEPREFIX/dosdevices/com1"
}
end_sim() {  # waits for the simulator (its script ends with a hang-up) and unmaps COM1
  wait "$sim_pid" || true
  sim_pid=""
  rm -f "$WINEPREFIX/dosdevices/com1"
}

# A Windows host (tests/win32/host_receive.cpp) creates receivers every way (ProgID, class
# identifier, the category's TreatAs), then receives through one: COM1 (the first handshake), a
# code, COM2, COM1 again (the second handshake), a code, the hang-up, the release. The host waits
# for each event with a generous bound, so only the order of the script matters; its pauses only
# leave the host's steps room. The driver drops a code that comes within 500 ms of the last one
# delivered; the reopening of COM1 alone takes longer. COM2 stays unmapped (no device).
host_script=$'wait 300\nIRVK_PLAY\nhandshake\nwait 300\nIRVK_STOP\nwait 1000\nhangup\n'
run_host() {  # run_host DIR LABEL: the host of DIR's build receives; the checks are labelled LABEL
  local status=0 log="$1/host_receive-$2"
  rm -f "$WINEPREFIX/dosdevices/com2"
  start_sim "$1" "host-$2" "$host_script"
  # With Wine's heap checking (warn+heap): freed blocks are filled, and a use after free is
  # reported. The host runs from a folder of its own, as a host does: the module's own DLLs are
  # found through the registration.
  mkdir -p "$1/host" && cp "$1/bin/host_receive.exe" "$1/host/"
  WINEDEBUG=-all,warn+heap timeout 60 wine "$1/host/host_receive.exe" "$(winepath -w "$keys")" \
    </dev/null >"$log.log" 2>"$log.err" || status=$?
  end_sim
  tr -d '\r' <"$log.log"
  if [ "$status" -eq 0 ]; then echo "passed: $2"; else echo "FAILED: $2 ($status)"; fail=1; fi
  check "$2: the simulator saw the host's two handshakes and sent both codes" \
    grep -q '^done: 2 codes sent, 2 handshakes' "$1/host-$2.sim.out"
  check "$2: Wine's heap checking found no fault in the host's run" not grep -q ':heap:' "$log.err"
}
