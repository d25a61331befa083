#!/usr/bin/env bash
# The main job on a sample the project makes itself:
#  1. a 41 MB disk image of an old PC (5 cylinders, 255 heads, 63 sectors), one
#     FAT16 partition holding a small DOS tree, made by sfdisk, mkfs.fat and mtools;
#  2. a synthetic virus "moves" its partition sector: the sector is copied to
#     cylinder 0, head 0, sector 7 and sector 0 gets foreign code and no table;
#  3. zendrel analyses the disk, finds the copy, backs sector 0 up to a file and
#     rewrites sector 0 with clean boot code and the copy's table;
#     the same repair on qcow2 and VHD images of the infected disk gives the
#     same disk, with no --geometry given (the boot sector states it);
#  4. krovis lists, fingerprints and verifies the DOS tree inside the image (no
#     mounting), then sees a file that was changed inside the image.
# Everything lands in out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

echo "== Building (Release) =="
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
zendrel="$top/build-release/zendrel"
krovis="$top/build-release/krovis"

out="$top/out/demo"
rm -rf "$out"
mkdir -p "$out/files" "$out/krovis"
cd "$out"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

echo "== Making the sample disk image =="
cylinders=5 heads=255 spt=63
sectors=$((cylinders * heads * spt))
truncate -s $((sectors * 512)) disk.img
printf 'label: dos\nstart=63, size=%d, type=6, bootable\n' $((sectors - 63)) |
  sfdisk -q --no-reread --no-tell-kernel disk.img
mkfs.fat -F 16 -s 8 -h 63 -g $heads/$spt --offset=63 disk.img $(((sectors - 63) / 2)) >/dev/null
part="disk.img@@$((63 * 512))"
# A DOS-like tree: the two system files first in the root, then the rest.
head -c 40566 /dev/urandom >files/IO.SYS
head -c 38138 /dev/urandom >files/MSDOS.SYS
head -c 54645 /dev/urandom >files/COMMAND.COM
head -c 22923 /dev/urandom >files/FORMAT.COM
head -c 69886 /dev/urandom >files/EDIT.EXE
printf 'FILES=30\r\nBUFFERS=20\r\n' >files/CONFIG.SYS
mcopy -i "$part" files/IO.SYS files/MSDOS.SYS files/COMMAND.COM files/CONFIG.SYS ::/
mattrib -i "$part" +h +s +r ::/IO.SYS ::/MSDOS.SYS
mmd -i "$part" ::/DOS
mcopy -i "$part" files/FORMAT.COM files/EDIT.EXE ::/DOS/
echo "disk.img: $cylinders cylinders, $heads heads, $spt sectors; partition table:"
sfdisk -l disk.img | sed -n '/^Device/,$p'

echo
echo "== A synthetic virus moves the partition sector =="
dd if=disk.img of=disk.img bs=512 count=1 seek=6 conv=notrunc status=none
{ head -c 446 /dev/urandom; head -c 64 /dev/zero; printf '\x55\xaa'; } >infected.bin
dd if=infected.bin of=disk.img bs=512 count=1 conv=notrunc status=none
cp disk.img disk-infected.img
echo "sector 0 now holds foreign code and an empty table; the old sector sits at C0 H0 S7"

echo
echo "== zendrel: analysis and clean (answers: Y, then the backup file BACKUP.DAT) =="
# No --geometry: the damaged sector 0 no longer tells the geometry, the boot
# sector at sector 63 still does (255 heads, 63 sectors). /D prints the debug
# report on standard output (kept in zendrel-report.txt) and ends with exit
# code 1 where a PC would be made to restart.
set +e
printf 'y\nBACKUP.DAT\n' | "$zendrel" --disk disk.img /NM /D >zendrel-report.txt
code=$?
set -e
echo "(zendrel exit code $code)"
echo "debug report: $out/zendrel-report.txt"
echo "sector 0 after the clean (code, then the table at 1BEh):"
xxd -l 32 disk.img
xxd -s 446 -l 66 disk.img
if cmp -s <(dd if=disk.img bs=1 skip=446 count=66 status=none) \
  <(dd if=disk.img bs=512 skip=6 count=1 status=none | dd bs=1 skip=446 count=66 status=none); then
  echo "the table in sector 0 is the copy's table"
fi
ls -l BACKUP.DAT

echo
# Emulators keep their disks in formats of their own; qemu-nbd serves them. A
# VHD records a geometry made from its size (17 sectors per track here); the
# boot sector on the disk contradicts it, and its geometry is taken.
for format in qcow2 vpc; do
  echo "== zendrel: the same repair on the infected disk as a $format image =="
  qemu-img convert -f raw -O $format disk-infected.img disk-infected.$format
  mkdir -p $format
  set +e
  (cd $format && printf 'y\nBACKUP.DAT\n' | "$zendrel" --disk ../disk-infected.$format /NM /D \
    >zendrel-report.txt)
  code=$?
  set -e
  echo "(zendrel exit code $code)"
  qemu-img convert -f $format -O raw disk-infected.$format $format/disk-cleaned.img
  if cmp -s $format/disk-cleaned.img disk.img && cmp -s $format/zendrel-report.txt zendrel-report.txt; then
    echo "the $format image, converted back to raw, equals the raw image's repair; so does the report"
  else
    echo "the $format repair differs from the raw image's" >&2
    exit 1
  fi
  echo
done
qemu-img check disk-infected.qcow2

echo
echo "== zendrel: the disk analysed again =="
set +e
printf 'n\n' | "$zendrel" --disk disk.img /NM
set -e

echo
echo "== krovis: list, fingerprint and verify drive C: inside the image =="
cd "$out/krovis"
for run in list generate verify; do
  echo "-- $run"
  "$krovis" --disk ../disk.img /SYSTEM /D=C /X=DEMOKEYWORD
done
echo "-- files.krl:"
cat files.krl
echo "-- fingerp.krf:"
cat fingerp.krf

echo
echo "== krovis: EDIT.EXE changed inside the image, verify again =="
head -c 70000 /dev/urandom >"$out/files/EDIT.EXE"
mcopy -o -i "../$part" "$out/files/EDIT.EXE" ::/DOS/EDIT.EXE
set +e
"$krovis" --disk ../disk.img /SYSTEM /D=C /X=DEMOKEYWORD /BADLIST=BAD.LST
code=$?
set -e
echo "(krovis exit code $code: 2 means changed executable code was found)"
echo "-- bad list:"
cat BAD.LST
