#!/usr/bin/env bash
# Runs a JS test of the ui folder; without its packages says how to get them.
# usage: js.sh UI_DIR COMMAND...
set -euo pipefail
ui=$1
shift
if [ ! -d "$ui/node_modules" ]; then
  echo "ui/node_modules is missing: run ./scripts/setup (it runs npm ci in ui/)" >&2
  exit 1
fi
cd "$ui"
exec "$@"
