#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (a no-op when all is there).
set -euo pipefail
pkgs=(g++ cmake ninja-build libgtest-dev qt6-base-dev fonts-dejavu-core xz-utils "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
