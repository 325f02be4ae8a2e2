#!/bin/sh
# Serves the built page (scripts/build-web.sh) on this computer only: http://localhost:PORT/
# (default 8000). Nothing of the data leaves the browser; the server only hands out the files.
set -eu
cd "$(dirname "$0")/.."
site=${SACORR_SITE:-build-web/site}
port=${1:-8000}
[ -f "$site/index.html" ] || { echo "serve-web: no page in $site: run scripts/build-web.sh" >&2; exit 1; }
echo "serve-web: http://localhost:$port/ (Ctrl-C stops)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
