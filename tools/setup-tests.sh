#!/usr/bin/env bash
# Installs the Debian packages that only the tests and the benchmarks need:
# GoogleTest, the benchmark library, the x86 emulator library and qemu for the
# boot code, OpenSSL for the DES comparison, mandoc for the manual pages,
# dpkg-dev for the Debian package, tmux for a terminal that the end-to-end
# tests read back, strace to end a run at a chosen system call, a JSON Schema
# validator for the --json accounts, jq and GNU parallel for the example
# script, nbdkit for NBD servers that fail on purpose and libnbd-bin for the
# benchmarks' nbdcopy.
# tools/test.sh runs it first.
set -euo pipefail
source "$(dirname "$0")/apt-install.sh"
apt_install libgtest-dev libbenchmark-dev libx86emu-dev libssl-dev openssl qemu-system-x86 \
  mandoc dpkg-dev tmux strace python3-jsonschema jq nbdkit parallel \
  libnbd-bin
# debhelper and lintian build and check the Debian package.
apt_install debhelper lintian
