#!/bin/bash
# The folder example (examples/check-images.sh) on 1, 4 and all cores: the
# time of a first run (list and fingerprints) and of a verification of a
# folder of disk images, and the speed-up against one job.
#
#   bench/check-images-speedup.sh [BUILD_DIR] [IMAGES] [WORKDIR]
#
# BUILD_DIR holds krovis (default build-check); IMAGES disk images of 8 MB,
# one FAT16 partition with 40 executables of 64 KB each (default 64), are
# made once in WORKDIR by sfdisk, mkfs.fat and mtools.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build-check}")
count=${2:-64}
work=${3:-/tmp/check-images-bench}
script="$here/examples/check-images.sh"
export PATH="$build:$PATH" KROVIS_KEYWORD=benchkeyword MTOOLS_SKIP_CHECK=1
[ -x "$build/krovis" ] || { echo "no krovis in $build" >&2; exit 1; }

sectors=$((16 * 16 * 63))
if [ ! -e "$work/model.img" ]; then
  mkdir -p "$work"
  model="$work/model.img"
  truncate -s $((sectors * 512)) "$model"
  printf 'label: dos\nstart=63, size=%d, type=6, bootable\n' $((sectors - 63)) |
    sfdisk -q --no-reread --no-tell-kernel "$model" >/dev/null
  mkfs.fat -F 16 -s 1 -h 63 -g 16/63 --offset=63 "$model" $(((sectors - 63) / 2)) >/dev/null
  for i in $(seq 40); do
    head -c 65536 /dev/urandom >"$work/P$i.EXE"
  done
  mcopy -i "$model@@$((63 * 512))" "$work"/P*.EXE ::/
  rm -f "$work"/P*.EXE
fi
rm -rf "$work/images"
mkdir -p "$work/images"
for i in $(seq -w "$count"); do cp --sparse=always "$work/model.img" "$work/images/pc$i.img"; done

seconds() { # the wall time of a command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

cores=$(nproc)
printf '%d images of %d MB, %d cores\n' "$count" $((sectors / 2048)) "$cores"
printf '%-6s  %12s  %8s  %12s  %8s\n' jobs "first run s" speed-up "verify s" speed-up
base_first="" base_verify=""
for jobs in 1 4 "$cores"; do
  rm -rf "$work"/images/*.krovis
  first=$(seconds "$script" "$work/images" -j "$jobs")
  verify=$(seconds "$script" "$work/images" -j "$jobs")
  [ -z "$base_first" ] && base_first=$first base_verify=$verify
  awk -v j="$jobs" -v f="$first" -v v="$verify" -v bf="$base_first" -v bv="$base_verify" \
    'BEGIN { printf "%-6s  %12.2f  %8.2f  %12.2f  %8.2f\n", j, f, bf / f, v, bv / v }'
done
