#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libfmt-dev libidn2-dev libssl-dev libglib2.0-dev libcurl4-openssl-dev libsodium-dev
  libzip-dev zlib1g-dev libbrotli-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev minisign
  xvfb xauth dbus-x11 gnome-keyring chromium imagemagick
  webkit2gtk-driver libglib2.0-bin
  time
)
# Debian's own Node.js only when the machine has none: a newer one that is already installed is kept.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
