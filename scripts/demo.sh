#!/usr/bin/env bash
# Installs what is missing, builds the shell against the bundled demo dashboard,
# starts the dashboard and opens the shell on it. Ctrl+C (or Quit) ends both.
# QUILLMERE_ADAPTER=gtk shows the GTK 3 + WebKitGTK build (in build-gtk) instead of the Qt one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
adapter=${QUILLMERE_ADAPTER:-qt}
case "$adapter" in
  qt) build=${QUILLMERE_BUILD_DIR:-build} ;;
  gtk) build=${QUILLMERE_BUILD_DIR:-build-gtk} ;;
  *) echo "QUILLMERE_ADAPTER is qt or gtk, not $adapter" >&2; exit 2 ;;
esac
cmake -S . -B "$build" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_ADAPTER="$adapter"
cmake --build "$build" -j"$(nproc)" --target quillmere-desktop
/usr/bin/python3 tools/demo_dashboard/server.py &
server=$!
trap 'kill $server 2>/dev/null' EXIT
# Qt WebEngine refuses its sandbox as root; only then is it switched off, from the environment.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$build/quillmere-desktop" "$@"
