#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60) on a corpus seeded from its fixtures and real inputs.
# Fails when a target crashes; the crashing input is left in build-fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS [extra libFuzzer arguments...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="${TOVARRA_FUZZ_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$out/artifacts"

# target name -> the module sources it needs besides itself
declare -A sources=(
  [key_file_reader_fuzz]="keymap/key_file_reader.cpp keymap/key_vocabulary.cpp platform/file_store.cpp platform/posix/file_store.cpp
    platform/clock.cpp platform/posix/clock.cpp platform/posix/environment.cpp"
  [ini_text_fuzz]="hostlibs/gorvik/ini_text.cpp"
  [registry_fuzz]="platform/winapi/advapi32/registry_tree.cpp platform/winapi/advapi32/reg_file_reader.cpp
    platform/winapi/advapi32/reg_file_writer.cpp platform/winapi/advapi32/registry_damage.cpp
    platform/winapi/advapi32/registry_store.cpp platform/winapi/advapi32/registry_cache.cpp
    platform/winapi/advapi32/registry_batch.cpp
    platform/winapi/runtime_messages.cpp platform/winapi/advapi32/registry_handles.cpp
    platform/winapi/advapi32/registry_api.cpp platform/file_store.cpp platform/posix/file_store.cpp
    platform/clock.cpp platform/posix/clock.cpp
    platform/posix/environment.cpp platform/posix/registry_text.cpp module/registrar.cpp"
  [lirc_endpoint_fuzz]="drivers/lirc/lirc_address.cpp"
  [lirc_lines_fuzz]="drivers/lirc/lirc_protocol.cpp"
  [irman_frame_fuzz]="drivers/irman/irman_link.cpp drivers/debug_channels.cpp tests/drivers/irman/fake_serial.cpp
    hostlibs/dravix/dravix.cpp platform/posix/environment.cpp platform/file_store.cpp platform/posix/file_store.cpp
    platform/clock.cpp platform/posix/clock.cpp
    platform/posix/debug_output.cpp"
  [sim_script_fuzz]="tools/irman_sim/sim_script.cpp tools/irman_sim/sim_script_file.cpp tools/irman_sim/sim_output.cpp
    tools/irman_sim/irman_sim.cpp keymap/key_file_reader.cpp keymap/key_vocabulary.cpp platform/file_store.cpp
    platform/posix/file_store.cpp platform/clock.cpp platform/posix/clock.cpp platform/posix/environment.cpp
    tools/common/printable_text.cpp"
  [registrar_fuzz]="module/registrar.cpp tests/fuzz/no_registry.cpp"
)
# Folders (or files) whose contents seed each corpus.
declare -A seeds=(
  [key_file_reader_fuzz]="tests/fixtures/keymap"
  [ini_text_fuzz]="tests/fixtures/hostlibs"
  [registry_fuzz]="tests/fixtures/platform"
  [lirc_endpoint_fuzz]="tests/fixtures/drivers/lirc/endpoints"
  [lirc_lines_fuzz]="tests/fixtures/drivers/lirc/streams"
  [irman_frame_fuzz]="tests/fixtures/drivers/irman/frames"
  [sim_script_fuzz]="tests/fixtures/tools/sim_scripts"
  [registrar_fuzz]="module/receiver.rgs tests/fixtures/module/registrar tests/fixtures/platform/nested.rgs
    tests/fixtures/platform/unclosed.rgs tests/fixtures/platform/fuzz-regressions/deep-nesting"
)
declare -A dicts=(
  [key_file_reader_fuzz]="tests/fuzz/key_file.dict"
  [sim_script_fuzz]="tests/fuzz/sim_script.dict"
  [lirc_lines_fuzz]="tests/fuzz/lirc_lines.dict"
)
# A definition the target is compiled with.
declare -A defines=(
  [sim_script_fuzz]="-DTOVARRA_SAMPLE_KEYS=\"$root/samples/lounge-remote.keys\""
)

for target in "${!sources[@]}"; do
  echo "fuzz: building $target" >&2
  srcs=()
  define=()
  [ -n "${defines[$target]:-}" ] && define=("${defines[$target]}")
  for s in ${sources[$target]}; do srcs+=("$root/$s"); done
  "$cxx" -std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" -I"$root/include" "${define[@]}" \
    "$root/tests/fuzz/$target.cpp" "${srcs[@]}" -o "$out/$target"

  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  for seed in ${seeds[$target]}; do find "$root/$seed" -type f -exec cp -f {} "$corpus/" \;; done
  dict=()
  [ -n "${dicts[$target]:-}" ] && dict=(-dict="$root/${dicts[$target]}")

  echo "fuzz: running $target for ${seconds}s" >&2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" "${dict[@]}" "$@" "$corpus"
done
echo "fuzz: no crash" >&2
