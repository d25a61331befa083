#!/usr/bin/env bash
# Installs the Debian packages that building the programs and the main job
# (tools/demo.sh: disk images by sfdisk, mkfs.fat and mtools) need. What only
# the tests need, tools/test.sh installs itself (tools/setup-tests.sh).
# libnbd and qemu-utils (qemu-nbd, qemu-img) serve images in emulator formats.
set -euo pipefail
source "$(dirname "$0")/apt-install.sh"
apt_install cmake g++ make nasm dosfstools mtools fdisk xxd nlohmann-json3-dev pkg-config libnbd-dev qemu-utils
