#!/usr/bin/env bash
# Installs everything the shell needs to build, run and be tested on Debian 12 (clang with
# libFuzzer and llvm-symbolizer for the fuzz and sanitizer runs).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-declarative-dev
  libqt6webenginecore6-bin libqt6dbus6 libqt6svg6 qt6-wayland
  nlohmann-json3-dev libsodium-dev minisign libgtest-dev libgmock-dev googletest
  libcanberra-dev libcanberra-pulse pulseaudio pulseaudio-utils dunst
  libsecret-1-dev gnome-keyring libsecret-tools libnss3-dev libnss3-tools openssl ca-certificates
  libp11-kit-dev p11-kit-modules python3-cryptography
  hunspell-en-us hunspell-de-de
  libwayland-dev libwayland-bin wayland-protocols libxcb1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libenchant-2-dev bubblewrap xdg-dbus-proxy
  iproute2 util-linux xvfb xauth openbox dbus dbus-x11 at-spi2-core orca python3-pyatspi xdotool xclip x11-utils desktop-file-utils xdg-utils
  sway weston
  python3-pytest python3-pytest-timeout python3-dbusmock python3-dbus python3-gi python3-aiohttp python3-xlib
  fonts-dejavu-core chromium poppler-utils
  clang clang-format libclang-rt-14-dev llvm-14
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
