#!/bin/sh
# Runs a command in a network namespace of its own, with only its own loopback: the end-to-end
# tests listen on fixed loopback ports, so parts of the suite run side by side this way.
# As root: a new network namespace. As a user: a user namespace as well, mapped back to the
# user's own ids inside, so the tests still run as that user. Where neither can be made (some
# containers), the parts take turns on the lock file named by QUILLMERE_LOOPBACK_LOCK.
# With the network namespace comes a mount namespace with a folder of X sockets of its own: an
# X server listening on a socket file there (for WebKitGTK's sandboxed page process, which has
# no share of the abstract socket) meets no other run's.
set -eu
QUILLMERE_TEST_HOSTS="qm-plain.test"
if [ "${QUILLMERE_IN_OWN_LOOPBACK:-}" = 1 ]; then
  ip link set lo up
  # A second loopback address: with 127.0.0.1 alone, getaddrinfo's AI_ADDRCONFIG (GIO's resolver,
  # so WebKit's) takes the namespace for one without IPv4 and resolves no name at all.
  ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
  if [ "${QUILLMERE_OWN_MOUNTS:-}" = 1 ]; then
    mount -t tmpfs -o mode=1777 quillmere-x11 /tmp/.X11-unix
    # The X server compiles its keymap to /var/lib/xkb/server-<display>.xkm: two runs with the
    # same display number would write each other's.
    if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=1777 quillmere-xkb /var/lib/xkb || true; fi
    # Host names of the tests' own, on this loopback only: a dashboard under a name that no
    # engine takes for loopback (which both trust as they trust https).
    hosts=$(mktemp)
    { cat /etc/hosts 2>/dev/null || true; echo "127.0.0.1 $QUILLMERE_TEST_HOSTS"; } > "$hosts"
    chmod 644 "$hosts"
    mount --bind "$hosts" /etc/hosts || true
    rm -f "$hosts"
  fi
  unset QUILLMERE_OWN_MOUNTS
  unset QUILLMERE_IN_OWN_LOOPBACK
  if [ -n "${QUILLMERE_OUTER_IDS:-}" ]; then
    uid=${QUILLMERE_OUTER_IDS%:*} gid=${QUILLMERE_OUTER_IDS#*:}
    unset QUILLMERE_OUTER_IDS
    exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
  fi
  exec "$@"
fi
export QUILLMERE_IN_OWN_LOOPBACK=1 QUILLMERE_OWN_MOUNTS=1
mkdir -p /tmp/.X11-unix 2>/dev/null || true
# Some places (a chroot) give a network namespace but no mount namespace: the X sockets' folder
# is then the shared one, whose lock files still keep two servers' numbers apart.
for mounts in --mount ""; do
  [ -n "$mounts" ] || export QUILLMERE_OWN_MOUNTS=0
  if [ "$(id -u)" = 0 ] && unshare --net $mounts true 2>/dev/null; then
    exec unshare --net $mounts -- "$0" "$@"
  fi
  if unshare --user --map-root-user --net $mounts true 2>/dev/null; then
    export QUILLMERE_OUTER_IDS="$(id -u):$(id -g)"
    exec unshare --user --map-root-user --net $mounts -- "$0" "$@"
  fi
done
unset QUILLMERE_IN_OWN_LOOPBACK
echo "own_loopback: no network namespace can be made here; waiting for the loopback ports' lock" >&2
exec flock "${QUILLMERE_LOOPBACK_LOCK:-/tmp/quillmere-e2e-loopback.lock}" "$@"
