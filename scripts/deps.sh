#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with,
# when any of them is missing.  Uses sudo when not run as root.
set -euo pipefail
packages=(g++ make cmake pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev lhasa tmux gzip fpc-source-3.2.2 time)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
