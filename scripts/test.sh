#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release
# build, the fuzz targets (about 30 s each under the sanitizers), and last the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)

echo "== release build and tests"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
(cd build && ctest -j "$jobs" --output-on-failure)

echo "== fuzzing"
# Only the fuzz targets and what they link: clang builds them, and the
# desktop and server code is no part of them.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSKRIVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target skrivo_fuzz >&2
bash scripts/fuzz.sh build-fuzz "${SKRIVO_FUZZ_SECONDS:-30}"

echo "== sanitizer build and tests"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSKRIVO_SANITIZE=ON
(cd build-asan && ctest -j "$jobs" --output-on-failure)
