#!/usr/bin/env bash
# Installs what is missing, builds the shell against the demo dashboard and runs every test:
# unit tests, the start page in headless Chromium, and the end-to-end tests on the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${QUILLMERE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_DEVELOPER=ON
cmake --build "$build" -j"$(nproc)"
/usr/bin/python3 tools/icons.py --check
/usr/bin/python3 tools/chime.py --check
packaging/linux/validate.sh
ctest --test-dir "$build" --output-on-failure -j1
