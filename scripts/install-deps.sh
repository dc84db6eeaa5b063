#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin qt6-base-private-dev qt6-translations-l10n
  libtomlplusplus-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang clang-format libclang-rt-14-dev clang-19 libclang-rt-19-dev
  xvfb xauth xdotool x11-apps x11-utils x11-xserver-utils imagemagick fonts-noto-cjk
  libx11-dev dbus dbus-x11 python3 desktop-file-utils libxml2-utils procps
  dpkg-dev file
  shellcheck python3-yaml
  at-spi2-core python3-gi gir1.2-atspi-2.0
  qt6-wayland weston sway grim libwayland-dev wayland-protocols
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
