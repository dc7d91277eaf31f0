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

# The program embeds exactly three files: index.html, one hashed script and
# one hashed stylesheet under assets/. Anything else (a split chunk, a font
# or image that was not inlined) would be missing from the window.
files=$(cd dist && find . -type f | sort)
if ! printf '%s\n' "$files" | grep -Eqx '\./assets/index-[A-Za-z0-9_-]+\.css' ||
   ! printf '%s\n' "$files" | grep -Eqx '\./assets/index-[A-Za-z0-9_-]+\.js' ||
   ! printf '%s\n' "$files" | grep -qx './index.html' ||
   [ "$(printf '%s\n' "$files" | wc -l)" -ne 3 ]; then
  echo "dist/ must hold index.html and one hashed script and stylesheet under assets/; it holds:" >&2
  printf '  %s\n' $files >&2
  rm -f dist/index.html
  exit 1
fi
