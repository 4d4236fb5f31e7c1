#!/usr/bin/env bash
# The man pages follow the programs: every command `tovarra --help` lists has its own section in
# tovarra(1), and every option a program's help shows (each command's, for tovarra) is in its
# page. The key-file format is tovarra-keys(5), named by the pages of the programs that read key files. With groff at hand,
# the pages also format without a warning.
#   man_pages_test.sh BIN_DIR MAN_DIR
set -euo pipefail
bin="$1" man="$2"
fail=0

# The options of a help text: --name and /x words.
options() { grep -oE '(^|[ ,|[])(--[a-z][a-z-]*|/[a-z?])([] ,|]|$)' | sed -E 's/^[ ,|[]//; s/[] ,|]$//' | sort -u; }
has_option() {  # has_option PAGE OPTION: the option as roff spells it (every '-' is \-)
  grep -qF -- "$(printf '%s' "$2" | sed 's/-/\\-/g')" "$1"
}
check_options() {  # check_options PAGE WHAT < help text
  local option
  while read -r option; do
    has_option "$1" "$option" || { echo "$(basename "$1") lacks $option of $2" >&2; fail=1; }
  done < <(options)
}

commands="$("$bin/tovarra" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p')"
[ -n "$commands" ] || { echo "no commands in tovarra --help" >&2; exit 1; }
for command in $commands; do
  grep -q "^\\.SS \"tovarra $command\\b" "$man/tovarra.1" || { echo "tovarra.1 has no section for $command" >&2; fail=1; }
  # tovarra simulate is the simulator: its options are in the simulator's page.
  page="$man/tovarra.1"
  [ "$command" != simulate ] || page="$man/tovarra-irman-sim.1"
  check_options "$page" "tovarra $command" < <("$bin/tovarra" "$command" --help)
done
check_options "$man/tovarra.1" "tovarra" < <("$bin/tovarra" --help)
check_options "$man/tovarra-irman-sim.1" "tovarra-irman-sim" < <("$bin/tovarra-irman-sim" --help)
check_options "$man/tovarra-regsvr.1" "tovarra-regsvr" < <("$bin/tovarra-regsvr" --help)

# The key-file format has its page in the file formats' section, and the pages of the programs
# that read key files point to it.
grep -q '^\.TH "TOVARRA-KEYS" "5" .*"File Formats"$' "$man/tovarra-keys.5" 2>/dev/null ||
  { echo "no tovarra-keys(5) page in the File Formats section" >&2; fail=1; }
for page in tovarra.1 tovarra-irman-sim.1; do
  grep -qF 'tovarra\-keys\fR(5)' "$man/$page" || { echo "$page does not name tovarra-keys(5)" >&2; fail=1; }
done

if command -v groff >/dev/null; then
  for page in "$man"/*.[0-9]; do
    warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
    [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings" >&2; fail=1; }
  done
fi
exit "$fail"
