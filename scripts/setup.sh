#!/usr/bin/env bash
# Installs what building and testing need, when it is missing (Debian packages).
#   scripts/setup.sh [--demo]   (--demo: only what building the programs needs)
set -euo pipefail

packages=(cmake ninja-build g++)
if [ "${1:-}" != "--demo" ]; then
  packages+=(clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev pkgconf)
  # lircd with its IRMan plugin, which the LIRC driver's end-to-end test runs on a socket of its
  # own; the system's lircd service is not needed.
  packages+=(lirc lirc-drv-irman)
  # make for the sample host's Makefile, lintian for the Debian packages' test.
  packages+=(make lintian)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
