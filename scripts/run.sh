#!/usr/bin/env bash
# Installs what is missing, builds Skrivo and starts it: the desktop window
# when there is a display, otherwise the HTTP API with the page
# (`skrivo --headless`), whose address it prints. Without ~/.corvin/projects
# it shows the example sessions of examples/corvin. Arguments are passed on
# to the program (--web, --no-open, --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

if [ ! -d "$HOME/.corvin/projects" ] && [ -z "${CORVIN_PROJECTS_DIR:-}" ]; then
  export CORVIN_PROJECTS_DIR="$PWD/examples/corvin/projects"
  echo "No ~/.corvin/projects here: showing the example sessions of examples/corvin." >&2
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  exec build/skrivo "$@"
fi
port=${SKRIVO_HTTP_PORT:-11423}
echo "Skrivo's page: http://127.0.0.1:${port}/ (open it in a browser; Ctrl-C stops Skrivo)" >&2
exec build/skrivo --headless "$@"
