#!/usr/bin/env bash
# Installs every Debian package Skrivo needs to build and test. Safe to run
# again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libre2-dev libicu-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  tzdata python3 git curl util-linux
  libbrotli-dev libboost1.81-dev
  libsimdjson-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth dbus-daemon
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
