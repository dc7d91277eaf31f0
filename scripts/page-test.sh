#!/usr/bin/env bash
# page-test.sh unit: runs the page's unit tests (vitest, in Node).
# page-test.sh browser SKRIVO_BINARY: runs the browser tests in Debian's
# Chromium (page/tests/browser/run.mjs): the showcase suites always, the
# suites against `SKRIVO_BINARY --headless` serving dist/ when the program
# has been built; otherwise those are skipped and the run exits 77 (a
# skipped test for CTest). SKRIVO_BROWSER_ONLY=TEXT runs only the tests
# whose name contains TEXT.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/page-deps.sh
case "${1:-}" in
  unit)
    cd page && exec npx --no-install vitest run
    ;;
  browser)
    binary=$(realpath -m "${2:?the path of the skrivo program}")
    if [ -x "$binary" ] && [ ! -f dist/index.html ]; then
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
