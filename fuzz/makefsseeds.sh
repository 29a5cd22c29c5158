#!/usr/bin/env bash
# Writes the seeds of fuzz_fsreader into fuzz/corpus/fsreader: small cards
# made by mkfs.fat, mtools, sfdisk, mkfs.exfat and exfat-fuse (root, for the
# loop device), each cut after its last non-zero byte (the target reads
# zeros past its input, up to 4 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/fuzz/corpus/fsreader"
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/mnt"
export MTOOLS_SKIP_CHECK=1
cd "$work"
printf 'photo%.0s' $(seq 40) > a.bin
printf 'x' > b.bin

cut() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read().rstrip(b"\0"); open(sys.argv[2],"wb").write(d)' "$1" "$out/$2"; }

fill() { # image@@offset
  mmd -i "$1" ::DCIM ::DCIM/100MSDCF ::OLD
  mcopy -i "$1" a.bin ::DCIM/100MSDCF/DSC00001.ARW
  mcopy -i "$1" b.bin "::DCIM/100MSDCF/A long name.jpg"
  mcopy -i "$1" b.bin ::OLD/GONE.JPG
  mdel -i "$1" "::DCIM/100MSDCF/A long name.jpg"
  mdeltree -i "$1" ::OLD
}

mkfs.fat -C -F 12 fat12.img 1024 >/dev/null
fill fat12.img
cut fat12.img fat12-card

# No FAT32 seed: mtools refuses FAT32 with fewer than 65525 clusters, and
# the tables of one with that many would not fit the input length.

cp fat12.img quick.img
mkfs.fat -F 12 quick.img >/dev/null
cut quick.img fat12-quick-formatted

truncate -s 2M mbr.img
echo 'start=64, type=1' | sfdisk -q mbr.img
mkfs.fat -F 12 --offset 64 mbr.img 992 >/dev/null 2>&1
fill mbr.img@@32768
cut mbr.img mbr-fat12

truncate -s 3M gpt.img
printf 'label: gpt\nstart=40, size=2048\n' | sfdisk -q gpt.img
mkfs.fat -F 12 --offset 40 gpt.img 1024 >/dev/null 2>&1
fill gpt.img@@20480
# Without the backup table at the disk's end, which would keep the seed long.
dd if=/dev/zero of=gpt.img bs=512 seek=$((3 * 2048 - 33)) count=33 conv=notrunc status=none
cut gpt.img gpt-fat12

truncate -s 1M exfat.img
mkfs.exfat -b 4K -c 4K exfat.img >/dev/null
loop=$(losetup -f --show exfat.img)
mount.exfat-fuse "$loop" mnt
mkdir -p mnt/DCIM/100MSDCF mnt/OLD
cp a.bin mnt/DCIM/100MSDCF/DSC00001.ARW
cp b.bin "mnt/DCIM/100MSDCF/A long name.jpg"
cp b.bin mnt/OLD/GONE.JPG
rm "mnt/DCIM/100MSDCF/A long name.jpg"
rm -r mnt/OLD
fusermount -u mnt
for n in $(seq 50); do grep -q " $work/mnt " /proc/mounts || break; sleep 0.1; done
losetup -d "$loop"
cut exfat.img exfat-card
ls -l "$out"
