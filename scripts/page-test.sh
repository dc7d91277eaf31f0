#!/usr/bin/env bash
# page-test.sh unit: runs the page's unit tests (vitest, in Node).
# page-test.sh browser SKRIVO_BINARY: runs the browser tests in Debian's
# Chromium against `SKRIVO_BINARY --headless` serving dist/. Exits 77 (a
# skipped test for CTest) when the program has not been built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/page-deps.sh
case "${1:-}" in
  unit)
    cd page && exec npx --no-install vitest run
    ;;
  browser)
    binary=${2:?the path of the skrivo program}
    if [ ! -x "$binary" ]; then
      echo "SKIPPED: $binary has not been built, so the browser tests cannot run" >&2
      exit 77
    fi
    if [ ! -f dist/index.html ]; then
      echo "dist/index.html is missing: run scripts/build-page.sh first" >&2
      exit 1
    fi
    cd page && exec node tests/browser/run.mjs "$binary" "$PWD/../dist"
    ;;
  *)
    echo "usage: page-test.sh unit | browser SKRIVO_BINARY" >&2
    exit 2
    ;;
esac
