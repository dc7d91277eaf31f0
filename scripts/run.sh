#!/usr/bin/env bash
# Installs what is missing, builds Skrivo, and parses a session of the example
# Corvin home folder, printing its conversation as the viewer receives it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
# The example folder stands for ~/.corvin: give the run a home that holds it,
# so the session's debug log is found there too.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
ln -s "$PWD/examples/corvin" "$home/.corvin"
session=${1:-examples/corvin/projects/-home-dev-webshop/1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13.jsonl}
HOME="$home" build/bench/skrivo_bench session --print "$session"
