#!/usr/bin/env bash
# Mutation check: applies each single-line mutation of scripts/mutants.txt in turn, rebuilds
# incrementally and runs the POSIX suite, and reports the mutations the suite does not kill.
# scripts/mutants.sh [LIST [BUILD_DIR]]   (defaults: scripts/mutants.txt, build-mutants/)
# The mutated file is always put back, also when the run is interrupted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list="${1:-$root/scripts/mutants.txt}"
dir="${2:-$root/build-mutants}"
timeout="${TOVARRA_MUTANT_TEST_TIMEOUT:-120}"
log="$dir/mutants.log"

backup=""
target=""
restore() {
    if [[ -n "$backup" && -n "$target" ]]; then
        cat "$backup" >"$target"
        rm -f "$backup"
        backup=""
        target=""
    fi
}
trap restore EXIT
trap 'restore; exit 130' INT
trap 'restore; exit 143' TERM

echo "mutants: building $dir (tests on, benchmarks off)"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DTOVARRA_BUILD_TESTS=ON -DTOVARRA_BUILD_BENCH=OFF \
    -DTOVARRA_WERROR=ON >/dev/null
if ! cmake --build "$dir" -j "$(nproc)" >"$log" 2>&1; then
    echo "mutants: the unmutated tree does not build (see $log)" >&2
    exit 2
fi
if ! bash "$root/scripts/ctest.sh" "$dir" --timeout "$timeout" >>"$log" 2>&1; then
    echo "mutants: the unmutated tree fails its tests (see $log)" >&2
    exit 2
fi

killed=0
survived=0
equivalent=0
invalid=0
survivors=()

# Applies one mutation; the block's fields are in file, find, repl, note.
run_one() {
    local path="$root/$file"
    if [[ ! -f "$path" ]]; then
        echo "mutants: $file: no such file" >&2
        invalid=$((invalid + 1))
        return
    fi
    local count
    count="$(FIND="$find" awk '$0 == ENVIRON["FIND"] { n++ } END { print n + 0 }' "$path")"
    if [[ "$count" != 1 ]]; then
        echo "mutants: $file: the line occurs $count times: $find" >&2
        invalid=$((invalid + 1))
        return
    fi
    backup="$(mktemp "${TMPDIR:-/tmp}/tovarra-mutant-XXXXXX")"
    target="$path"
    cat "$path" >"$backup"
    FIND="$find" REPL="$repl" awk '$0 == ENVIRON["FIND"] { print ENVIRON["REPL"]; next } { print }' "$backup" >"$path"
    local result=survived
    echo "=== $file: $repl" >>"$log"
    if ! cmake --build "$dir" -j "$(nproc)" >>"$log" 2>&1; then
        result=killed  # does not compile
    elif ! bash "$root/scripts/ctest.sh" "$dir" --timeout "$timeout" --stop-on-failure >>"$log" 2>&1; then
        result=killed
    fi
    restore
    local where="$file: '${find#"${find%%[! ]*}"}' -> '${repl#"${repl%%[! ]*}"}'"
    if [[ "$result" == killed ]]; then
        killed=$((killed + 1))
        echo "killed    $where"
    elif [[ "$note" == equivalent:* ]]; then
        equivalent=$((equivalent + 1))
        echo "equivalent $where ($note)"
    else
        survived=$((survived + 1))
        survivors+=("$where")
        echo "SURVIVED  $where"
    fi
}

file="" find="" repl="" note="" have=0
flush() {
    if [[ $have == 1 ]]; then run_one; fi
    file="" find="" repl="" note="" have=0
}
while IFS= read -r line || [[ -n "$line" ]]; do
    case "$line" in
        '#'*) ;;
        '') flush ;;
        'file: '*) file="${line#file: }" have=1 ;;
        'find: '*) find="${line#find: }" ;;
        'repl: '*) repl="${line#repl: }" ;;
        'note: '*) note="${line#note: }" ;;
        *) echo "mutants: $list: unreadable line: $line" >&2; exit 2 ;;
    esac
done <"$list"
flush

# The tree is whole again: bring the build back in line with it.
cmake --build "$dir" -j "$(nproc)" >>"$log" 2>&1 || true

echo "mutants: $killed killed, $survived survived, $equivalent equivalent, $invalid not applied"
for s in "${survivors[@]}"; do echo "  survived: $s"; done
[[ $survived == 0 && $invalid == 0 ]]
