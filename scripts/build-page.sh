#!/usr/bin/env bash
# build-page.sh: builds the web page in page/ into dist/ (index.html and one
# hashed script and stylesheet under assets/). Installs Node.js and npm when
# they are missing, runs `npm ci` only when node_modules is older than the
# lock file, and rebuilds only when a page source is newer than dist/.
# SKRIVO_SKIP_PAGE=1 skips it (the program then embeds its placeholder page).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${SKRIVO_SKIP_PAGE:-0}" = 1 ] && exit 0

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "installing: nodejs npm" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

bash scripts/page-deps.sh

stamp=dist/index.html
if [ -f "$stamp" ] && [ -z "$(find page/index.html page/src page/package-lock.json page/vite.config.ts \
     page/tsconfig.json -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
echo "-- building the page" >&2
(cd page && npm run --silent build >/dev/null)
