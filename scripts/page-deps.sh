#!/usr/bin/env bash
# page-deps.sh: installs the page's npm packages from the lock file when
# node_modules is missing or older than package-lock.json. A lock keeps two
# callers (parallel tests, builds) from installing at the same time.
set -euo pipefail
cd "$(dirname "$0")/../page"
marker=node_modules/.package-lock.json
exec 9>.npm-install.lock
flock 9
if [ ! -f "$marker" ] || [ package-lock.json -nt "$marker" ]; then
  echo "-- npm ci in page/" >&2
  npm ci --no-audit --no-fund --loglevel=error >&2
  touch "$marker"
fi
