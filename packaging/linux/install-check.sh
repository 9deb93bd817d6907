#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 (debootstrap, kept in build-install-check/root
# for the next run) and checks, as a user of that system would, that `xdg-open quillmere://inbox/1`
# starts the shell on that route. Needs root (debootstrap, chroot) and Debian's mirrors.
#   packaging/linux/install-check.sh [build-package/quillmere-desktop_*.deb]
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(realpath "${1:-$(ls build-package/quillmere-desktop_*_amd64.deb | tail -1)}")
root=$PWD/build-install-check/root
command -v debootstrap >/dev/null || apt-get install -y debootstrap
if [ ! -x "$root/usr/bin/apt-get" ]; then
    rm -rf "$root"
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi
# A private mount namespace: the chroot's mounts go away with this script.
exec unshare -m bash -s "$root" "$deb" <<'INNER'
set -euo pipefail
root=$1 deb=$2
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq
# What a desktop install of Debian 12 has, and the package with what it recommends.
in_root apt-get install -y -qq desktop-file-utils dbus-x11 xvfb xauth >/dev/null
in_root apt-get install -y -qq "/tmp/$(basename "$deb")" >/dev/null
in_root dpkg -s quillmere-desktop | sed -n 's/^\(Version\|Status\): /  \1: /p'
in_root id -u tester >/dev/null 2>&1 || in_root useradd -m tester
cat > "$root/tmp/check.sh" <<'CHECK'
set -eu
export HOME=/home/tester XDG_RUNTIME_DIR=/tmp/runtime-tester
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:7
echo "  scheme handler: $(xdg-mime query default x-scheme-handler/quillmere)"
# The shell's record goes to its standard error; xdg-open passes it on.
dbus-run-session -- sh -c 'xdg-open quillmere://inbox/1 2>/tmp/shell.log & sleep 20; pkill -f /usr/bin/quillmere-desktop; wait' || true
kill "$xvfb"
grep -q 'deep link quillmere://inbox/1 → /inbox/1' /tmp/shell.log || { cat /tmp/shell.log; exit 1; }
grep -E 'Quillmere [0-9.]+ →|deep link' /tmp/shell.log | sed 's/^/  /'
CHECK
chmod 755 "$root/tmp/check.sh"
# The engine's sandbox needs user namespaces, which a chroot in a container may not offer.
in_root su tester -c 'QTWEBENGINE_DISABLE_SANDBOX=1 sh /tmp/check.sh'
echo "installed on Debian 12: xdg-open quillmere://inbox/1 started the shell on /inbox/1"
INNER
