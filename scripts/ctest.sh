#!/usr/bin/env bash
# Runs the tests of one build directory: scripts/ctest.sh DIR [ctest arguments...]
# The settings, registry and configuration directories point into a scratch directory for the
# run, so no test can touch the user's own files.
set -euo pipefail
dir="$1"
shift
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarra-tests-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TOVARRA_SETTINGS="$scratch/settings.ini"
export TOVARRA_REGISTRY="$scratch/registry.reg"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
unset TOVARRA_TRACE
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
