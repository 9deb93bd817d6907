#!/bin/sh
# Runs a command in a network namespace of its own, with only its own loopback: the end-to-end
# tests listen on fixed loopback ports, so parts of the suite run side by side this way.
# As root: a new network namespace. As a user: a user namespace as well, mapped back to the
# user's own ids inside, so the tests still run as that user. Where neither can be made (some
# containers), the parts take turns on the lock file named by QUILLMERE_LOOPBACK_LOCK.
set -eu
if [ "${QUILLMERE_IN_OWN_LOOPBACK:-}" = 1 ]; then
  ip link set lo up
  unset QUILLMERE_IN_OWN_LOOPBACK
  if [ -n "${QUILLMERE_OUTER_IDS:-}" ]; then
    uid=${QUILLMERE_OUTER_IDS%:*} gid=${QUILLMERE_OUTER_IDS#*:}
    unset QUILLMERE_OUTER_IDS
    exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
  fi
  exec "$@"
fi
export QUILLMERE_IN_OWN_LOOPBACK=1
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- "$0" "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
  export QUILLMERE_OUTER_IDS="$(id -u):$(id -g)"
  exec unshare --user --map-root-user --net -- "$0" "$@"
fi
unset QUILLMERE_IN_OWN_LOOPBACK
echo "own_loopback: no network namespace can be made here; waiting for the loopback ports' lock" >&2
exec flock "${QUILLMERE_LOOPBACK_LOCK:-/tmp/quillmere-e2e-loopback.lock}" "$@"
