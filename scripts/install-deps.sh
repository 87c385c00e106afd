#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Safe to run
# again: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  qt6-base-dev libqt6opengl6-dev qt6-svg-dev libxcb1-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libexempi-dev libraw-dev
  libjpeg-dev zlib1g-dev libgtest-dev libgmock-dev
  xvfb xauth libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgl-dev libegl-dev
  ffmpeg libimage-exiftool-perl libtiff-tools dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
