#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Safe to run
# again: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  qt6-base-dev libqt6opengl6-dev qt6-svg-dev libegl1 libxcb1-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libexempi-dev libraw-dev
  libjpeg-dev zlib1g-dev libgtest-dev libgmock-dev
  desktop-file-utils shared-mime-info
  xvfb xauth libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgl-dev libegl-dev
  ffmpeg libimage-exiftool-perl libtiff-tools dbus-daemon locales bindfs
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g python3-fuse
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Decimal-comma locales for the tests that check numbers in names and files.
for loc in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8"; then
    echo "install-deps: generating $loc.UTF-8"
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
