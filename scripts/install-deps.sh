#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, when missing;
# with "fuzz", also those of `make fuzz` (clang and its libFuzzer).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  googletest libgtest-dev libgmock-dev
  zlib1g-dev libssl-dev libcurl4-openssl-dev liburiparser-dev
  libreadline-dev libncurses-dev nlohmann-json3-dev
  g++-powerpc-linux-gnu libc6-dev-powerpc-cross qemu-user
  binutils u-boot-tools srecord iproute2 util-linux procps bsdextrautils busybox
  tshark openbsd-inetd netbase tftpd-hpa
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Packaged services (the TFTP server) must not start: tests run their own.
  policy_added=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    policy_added=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ "$policy_added" = 1 ]; then
    rm -f /usr/sbin/policy-rc.d
  fi
fi
