#!/usr/bin/env bash
# build.sh DIR [cmake options...]: builds the web page into dist/, then
# configures and builds Skrivo into DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
bash scripts/build-page.sh
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" >&2
