#!/usr/bin/env bash
# Installs the Debian packages that the named groups need, only those that are missing.
#   scripts/setup.sh [base] [demo] [fuzz] [windows] [wine] [python] [package] [wireshark]
#   [firmware] [mqtt] ...   (no group: all)
set -euo pipefail

declare -A groups=(
  [base]="cmake ninja-build g++ pkg-config dpkg-dev file libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev valgrind strace python3 xxd python3-jsonschema"
  [demo]="qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core xvfb xauth xdotool"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [windows]="g++-mingw-w64-i686 binutils-mingw-w64-i686"
  [wine]="wine wine32:i386"
  [python]="python3-serial python3-pytest python3-mypy python3-setuptools python3-pip python3-venv"
  [package]="libmosquitto-dev prometheus-cpp-dev libsystemd-dev systemd debhelper lintian scdoc man-db bash-completion dh-python pybuild-plugin-pyproject python3-all python3-setuptools"
  [wireshark]="tshark util-linux"
  [firmware]="gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm"
  [mqtt]="libmosquitto-dev prometheus-cpp-dev libsystemd-dev mosquitto mosquitto-clients python3-paho-mqtt openssl"
)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(base demo fuzz windows wine python package wireshark firmware mqtt)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for g in "${wanted[@]}"; do
  [ -n "${groups[$g]+x}" ] || { echo "setup: unknown package group '$g'" >&2; exit 2; }
  if [ "$g" = wine ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  for p in ${groups[$g]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
