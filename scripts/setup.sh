#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Non-interactive; installing
# needs root, checking does not. Takes a second when everything is already there.
# Node.js and npm build the web page and run its tests: without a `node` on the PATH, Debian's
# nodejs and npm are installed; a machine with a Node.js of its own keeps it (Debian's packages
# would replace it, or conflict with its npm).
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libboost-dev
  nlohmann-json3-dev
  libtre-dev
  libabsl-dev
  libgtest-dev libgmock-dev
  clang-14 libclang-rt-14-dev
  chromium fonts-dejavu-core
)
if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
elif ! command -v npm >/dev/null; then
  echo "setup: $(command -v node) has no npm beside it: install the npm of that Node.js" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run this script as root to install them (bash scripts/setup.sh)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
