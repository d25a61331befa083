#!/usr/bin/env bash
# Builds the fuzzing harnesses of tests/fuzz with clang and libFuzzer, makes
# their seeds (the in-memory PC's disks and files, FAT images made by
# mkfs.fat and mtools, the hostile FAT images of tests/fat/corpus, empty
# images of every format qemu-img writes), and runs each harness for a
# while. Crashes, hangs and leaks are left in build-fuzz/fuzz/NAME/ as
# crash-*, timeout-*, leak-* and oom-* files.
#   tools/fuzz.sh [SECONDS [HARNESS...]]   default: 300 seconds, every harness
# PARALLEL harnesses run at once (default 3), each in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] ||
  harnesses=(zendrel_disk zendrel_restore fat_volume krovis_files image_format command_line)
build=build-fuzz
cmake -S . -B $build -DBUILD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-O1 -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build $build -j"${JOBS:-6}" --target make_seeds "${harnesses[@]/%/_fuzz}" >/dev/null
work=$build/fuzz
seeds=$work/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
$build/tests/fuzz/make_seeds "$seeds"

# A raw image as the FAT harness reads it: a byte of flags, the size in
# sectors, then each sector that is not all zeros with its number.
sparse() {
  python3 - "$@" <<'PY'
import struct, sys
flags, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(src, "rb").read()
data += bytes(-len(data) % 512)
out = bytearray([flags]) + struct.pack("<I", len(data) // 512)
for i in range(0, len(data), 512):
    s = data[i:i + 512]
    if any(s):
        out += struct.pack("<I", i // 512) + s
open(dst, "wb").write(out)
PY
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1
mkdir -p "$seeds/fat_volume" "$seeds/image_format"
for fat in 12 16 32; do
  img=$tmp/fat$fat.img
  case $fat in 12) size=1440 ;; 16) size=8192 ;; 32) size=34000 ;; esac  # KiB
  rm -f "$img"
  mkfs.fat -C -F $fat -s 1 "$img" $size >/dev/null
  mmd -i "$img" ::/DOS ::/DOS/DEEP ::/Long\ directory\ name
  head -c 3000 /dev/urandom >"$tmp/a.exe"
  printf 'short' >"$tmp/b.com"
  mcopy -i "$img" "$tmp/a.exe" ::/DOS/EDIT.EXE
  mcopy -i "$img" "$tmp/b.com" "::/Long directory name/A file with a long name.com"
  mcopy -i "$img" "$tmp/b.com" ::/DOS/DEEP/X.COM
  sparse $([ $fat = 32 ] && echo 1 || echo 0) "$img" "$seeds/fat_volume/fat$fat"
  sparse $([ $fat = 32 ] && echo 5 || echo 4) "$img" "$seeds/fat_volume/krovis-fat$fat"
done
# The same FAT16 volume as the first partition of a disk.
disk=$tmp/disk.img
truncate -s 10M "$disk"
echo 'start=63, type=06' | sfdisk -q "$disk"
dd if="$tmp/fat16.img" of="$disk" bs=512 seek=63 conv=notrunc status=none
sparse 2 "$disk" "$seeds/fat_volume/disk16"
for f in tests/fat/corpus/*.img; do
  sparse $([[ $(basename "$f") = disk-* ]] && echo 3 || echo 1) "$f" \
    "$seeds/fat_volume/$(basename "$f" .img)"
done
for format in qcow qcow2 qed vmdk vpc vhdx vdi; do
  qemu-img create -q -f $format "$tmp/x.$format" 1M
  { printf '\x80'; cat "$tmp/x.$format"; } >"$seeds/image_format/$format"
done
qemu-img create -q -f qcow2 -b x.qcow2 -F qcow2 "$tmp/child.qcow2"
{ printf '\x80'; cat "$tmp/child.qcow2"; } >"$seeds/image_format/qcow2-backing"
qemu-img create -q -f vmdk -o subformat=monolithicFlat "$tmp/flat.vmdk" 1M
{ printf '\x80'; cat "$tmp/flat.vmdk"; } >"$seeds/image_format/vmdk-descriptor"

# Each harness's largest input, in bytes.
declare -A max_len=([zendrel_disk]=40000 [zendrel_restore]=2000 [fat_volume]=200000
  [krovis_files]=12000 [image_format]=70000 [command_line]=400)
running=0
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h/corpus"
  (cd "$work/$h" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timeout $((seconds + 120)) "../../tests/fuzz/${h}_fuzz" corpus "../seeds/$h" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
      -max_len="${max_len[$h]}" -len_control=0 -print_final_stats=1 >log.txt 2>&1 ||
    echo "$h: stopped, see $work/$h/log.txt") &
  running=$((running + 1))
  if [ $running -ge "${PARALLEL:-3}" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for h in "${harnesses[@]}"; do
  echo "$h: $(grep -E '^stat::number_of_executed_units' "$work/$h/log.txt" | awk '{print $2}') runs," \
    "$(ls "$work/$h" | grep -cE '^(crash|timeout|leak|oom|slow-unit)-') findings"
done
