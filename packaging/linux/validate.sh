#!/usr/bin/env bash
# Validates the desktop entry with desktop-file-validate (package desktop-file-utils).
# Debian 12 ships 0.26, which predates the SingleMainWindow key (Desktop Entry
# 1.5, understood from 0.27 on) and reports it as an error; that one message is
# tolerated, any other warning or error fails.
set -euo pipefail
cd "$(dirname "$0")"
status=0
for f in *.desktop; do
  out=$(desktop-file-validate "$f" 2>&1 || true)
  rest=$(printf '%s\n' "$out" | grep -v 'key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"' | grep -v '^$' || true)
  if [ -n "$rest" ]; then
    printf '%s\n' "$rest" >&2
    status=1
  else
    echo "$f: valid"
  fi
done
exit $status
