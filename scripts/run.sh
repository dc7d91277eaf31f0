#!/usr/bin/env bash
# Installs what is missing, builds Skrivo and starts it: the desktop window
# when there is a display, otherwise the HTTP API with the page
# (`skrivo --headless`), whose address it prints. Arguments are passed on to
# the program (--web, --no-open, --headless).
#
# Without ~/.corvin/projects (and without CORVIN_PROJECTS_DIR) it shows the
# examples: the program runs with a home folder of its own, example-home in
# the build folder, whose .corvin is a link to examples/corvin. The example
# sessions, their names and their debug logs are all read from there, and
# what that run saves (its settings) stays in that folder; the user's own
# home folder is left as it is.
#
# SKRIVO_BUILD_DIR=DIR starts the program already built in DIR and installs
# and builds nothing.
set -euo pipefail
build=${SKRIVO_BUILD_DIR:+$(realpath "$SKRIVO_BUILD_DIR")}
cd "$(dirname "$0")/.."
if [ -z "$build" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
  build=$PWD/build
fi

if [ ! -d "$HOME/.corvin/projects" ] && [ -z "${CORVIN_PROJECTS_DIR:-}" ]; then
  home=$build/example-home
  mkdir -p "$home"
  if [ -e "$home/.corvin" ] && [ ! -L "$home/.corvin" ]; then
    echo "$home/.corvin is not a link to examples/corvin: remove it and start again." >&2
    exit 1
  fi
  ln -sfn "$PWD/examples/corvin" "$home/.corvin"
  # X clients look for their credentials in the home folder.
  if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY=$HOME/.Xauthority
  fi
  export HOME=$home
  export XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  echo "No ~/.corvin/projects here: showing the examples of examples/corvin, with $home as the home folder (its .corvin links to examples/corvin; settings saved now stay there)." >&2
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  exec "$build/skrivo" "$@"
fi
port=${SKRIVO_HTTP_PORT:-11423}
echo "Skrivo's page: http://127.0.0.1:${port}/ (open it in a browser; Ctrl-C stops Skrivo)" >&2
exec "$build/skrivo" --headless "$@"
