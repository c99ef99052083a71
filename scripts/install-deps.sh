#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the test peers need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # links the test executables far faster than GNU ld (used when present)
  mold
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the component links
  libssl-dev openssl libsrtp2-dev libusrsctp-dev rapidjson-dev libgsm1-dev
  # libsrtp2 does its ciphers through NSS; we start NSS ourselves (media/QuorSrtpLibrary.cpp)
  libnss3-dev
  zlib1g-dev
  libcurl4-openssl-dev
  # host program
  qt6-base-dev xvfb xauth
  # driving and looking at the host's window in its tests; the font its log list names
  xdotool imagemagick fonts-crosextra-carlito
  # independent peers and checkers used by the tests
  sip-tester tshark ffmpeg libbcg729-dev libxml2-utils libspandsp-dev
  python3 python3-aiortc python3-aioice python3-aiohttp curl kamailio kamailio-presence-modules gnutls-bin
  # network namespaces, sockets and another user for the stream transport checks
  iproute2 util-linux
  # reference of the SIP parse benchmark only; nothing else links it
  libosip2-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer once, non-interactively.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
