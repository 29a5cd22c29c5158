#!/usr/bin/env bash
# Side-by-side comparison of tarnwick-cli with the carving tools a user could
# pick instead (photorec, recoverjpeg, foremost), on one generated FAT32 card
# image of about 1.3 GiB, all read from the page cache; and of the card's own
# files by name against tsk_recover, on that card, an exFAT card of the same
# shots, and both quick-formatted.
#
#   bench/peers/compare.sh [WORKDIR]      (default /tmp/tarnwick-peers)
#
# Needs root for apt-get on the first run (testdisk foremost recoverjpeg
# dosfstools mtools time sleuthkit exfatprogs exfat-fuse fuse3) and for the
# loop device that writes the exFAT card (left out without it). Prints, per tool: wall time, MB/s, peak RSS, files
# and bytes written, recall of the embedded previews, Exif decoys reported,
# raw files given back byte-identical and with foreign or missing bytes,
# pictures given back as exact files, and the ratios of the wall times.
# Some raw files are copied onto the card after others were deleted, so that
# they fill the gaps and lie fragmented.
#
# TARNWICK_BASELINE_CLI=/path/to/older/tarnwick-cli also times that binary's
# scan in the same run, for the cost of what a newer scan does more.
# TARNWICK_PEERS_PICTURES=1 codes a picture into every raw file's data (rows of
# 6048 samples, a 24-megapixel sensor's) in
# place of noise: only then can a raw file split by a gap be put back
# together, for its join is told by how the picture goes on.
# TARNWICK_PEERS_ONLY_CARD=1 skips the carving tools: the card's files only.
# TARNWICK_PEERS_CODINGS=1 writes the raw files in turn in the maker's 8-bit
# blocks, lossless compressed tiles and uncompressed 14-bit samples, as bodies
# since 2021 offer them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-/tmp/tarnwick-peers}"
count="${TARNWICK_PEERS_FILES:-100}"   # ARW-like files
raw_mib="${TARNWICK_PEERS_RAW_MIB:-12}" # raw data per file
late="${TARNWICK_PEERS_LATE:-6}"        # larger raw files copied after the deletions
pictures="${TARNWICK_PEERS_PICTURES:-0}" # raw data coding a picture (1) or noise (0)
codings="${TARNWICK_PEERS_CODINGS:-0}"   # every coding in turn (1) or the maker's blocks only (0)

need=()
for p in testdisk foremost recoverjpeg dosfstools mtools time sleuthkit exfatprogs exfat-fuse fuse3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target make_card_files tarnwick-cli >/dev/null
cli="$root/build/src/cli/tarnwick-cli"

rm -rf "$work" && mkdir -p "$work"
echo "generating $count ARW-like files with ${raw_mib} MiB of raw data each..."
QT_QPA_PLATFORM=offscreen "$root/build/bench/peers/make_card_files" "$work/files" "$count" "$raw_mib" "$late" "$pictures" "$codings"
bytes=$(du -sb "$work/files/card" | cut -f1)
# Little room beyond the files: the later files then have to go into the
# gaps the deletions leave, which are smaller than they are.
size_kib=$(( bytes / 1024 + 16384 ))
image="$work/card.img"
mkfs.vfat -F 32 -C "$image" "$size_kib" >/dev/null
export MTOOLS_SKIP_CHECK=1
# The files carry one known time onto the card, to check the times given back.
card_time="2024-05-06 07:08:10"
touch -d "$card_time" "$work/files/card/"* "$work/files/late/"*
mmd -i "$image" ::/DCIM
mcopy -m -i "$image" "$work/files/card/"* ::/DCIM/
# Some pictures are deleted, as on a card the user emptied in part.
for f in $(ls "$work/files/card" | awk 'NR % 5 == 0'); do mdel -i "$image" "::/DCIM/$f"; done
# Later files fill the freed gaps and are split over them.
[ "$late" -gt 0 ] && mcopy -m -i "$image" "$work/files/late/"* ::/DCIM/
# And one of them is deleted again: a file in pieces whose chain the
# deletion cleared, which only its content can put back together.
late_deleted=$(ls "$work/files/late" | tail -n 1)
[ -n "$late_deleted" ] && mdel -i "$image" "::/DCIM/$late_deleted"
image_bytes=$(stat -c %s "$image")
echo "image: $image, $(( image_bytes / 1048576 )) MiB, $(ls "$work/files/truth" | grep -c preview) previews"
read -r raw_whole raw_split raw_gone < <(python3 "$root/bench/peers/contiguous.py" "$work/files/truth" "$image")
echo "raw files in the image: $raw_whole in one piece, $raw_split fragmented, $raw_gone deleted and overwritten"

cat "$image" >/dev/null
start=$(date +%s.%N); cat "$image" >/dev/null; end=$(date +%s.%N)
printf 'cat: %.0f MB/s\n\n' "$(echo "$image_bytes / ($end - $start) / 1000000" | bc -l)"

# photorec writes its log into the current folder: keep it in the work folder.
cd "$work"
runs="${TARNWICK_PEERS_RUNS:-3}"
declare -A wall rss
median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# timed NAME CLEAN COMMAND...: runs the command $runs times, each time with
# the folder CLEAN removed, earlier writes flushed to disk and the image in
# the page cache; keeps the median wall time and the largest peak RSS.
timed() {
  local name=$1 clean=$2; shift 2
  local ws="" m=0 w k
  for ((r = 1; r <= runs; r++)); do
    rm -rf "$clean" && mkdir -p "$clean"
    sync
    cat "$image" >/dev/null
    /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1 || true
    read -r w k < <(tail -n 1 "$work/$name.time")
    ws="$ws $w"
    (( k > m )) && m=$k
  done
  wall[$name]=$(echo $ws | median)
  rss[$name]=$m
}
# run NAME OUTDIR CLEAN COMMAND...: times the command and counts what the last
# run wrote to OUTDIR.
run() {
  local name=$1 out=$2 clean=$3; shift 3
  timed "$name" "$clean" "$@"
  local w=${wall[$name]} m=${rss[$name]}
  read -r found total exif files outbytes rawsame rawforeign exact < <(python3 "$root/bench/peers/recall.py" "$work/files/truth" "$out")
  printf '%-16s %7.2f s %8.0f MB/s %7d MB RSS %6d files %7d MB  recall %3d/%d  exif decoys %d  raw identical %d, foreign/missing bytes %d  exact pictures %d\n' \
    "$name" "$w" "$(echo "$image_bytes / $w / 1000000" | bc -l)" "$(( m / 1024 ))" "$files" "$(( outbytes / 1000000 ))" \
    "$found" "$total" "$exif" "$rawsame" "$rawforeign" "$exact"
}

tarnwick() {
  "$cli" --workdir "$work/tarnwick" scan "$image" >/dev/null 2>&1 &&
    "$cli" --workdir "$work/tarnwick" export --all --to "$work/tarnwick/out" >/dev/null 2>&1
}
if [ -z "${TARNWICK_PEERS_ONLY_CARD:-}" ]; then
echo "wall times are the median of $runs runs"
# The scan alone, for scale: the export below writes every fragment's whole
# range (about 5 MB each), where the other tools write the JPEG streams only.
timed tarnwick-scan "$work/scan-only" "$cli" --workdir "$work/scan-only" scan "$image"
printf '%-16s %7.2f s %8.0f MB/s %7d MB RSS  (scan only, no export)\n' tarnwick-scan "${wall[tarnwick-scan]}" \
  "$(echo "$image_bytes / ${wall[tarnwick-scan]} / 1000000" | bc -l)" "$(( ${rss[tarnwick-scan]} / 1024 ))"
run tarnwick "$work/tarnwick/out" "$work/tarnwick" \
  bash -c "$(declare -f tarnwick); cli='$cli' work='$work' image='$image' tarnwick"
# Clean pictures and whole raw files: a scan and one export each.
tarnwick_as() {
  "$cli" --workdir "$work/tarnwick-$1" scan "$image" >/dev/null 2>&1
  "$cli" --workdir "$work/tarnwick-$1" export --all --as "$1" --to "$work/tarnwick-$1/out" >/dev/null 2>&1 || true
}
run tarnwick-picture "$work/tarnwick-picture/out" "$work/tarnwick-picture" \
  bash -c "$(declare -f tarnwick_as); cli='$cli' work='$work' image='$image' tarnwick_as picture"
run tarnwick-raw "$work/tarnwick-raw/out" "$work/tarnwick-raw" \
  bash -c "$(declare -f tarnwick_as); cli='$cli' work='$work' image='$image' tarnwick_as raw"
"$cli" --workdir "$work/tarnwick-raw" list --json | python3 -c '
import json, sys
finds = [json.loads(l) for l in sys.stdin if l.strip()]
c = {True: 0, False: 0, None: 0}
for f in finds:
    c[f["complete"]] += 1
raw = {(f["raw_start"], f["raw_end"]) for f in finds if f["raw_start"] is not None}
print("tarnwick finds: %d complete, %d damaged, %d unknown; %d raw files offered" % (c[True], c[False], c[None], len(raw)))'
if [ -n "${TARNWICK_BASELINE_CLI:-}" ]; then
  timed baseline-scan "$work/baseline-scan" "$TARNWICK_BASELINE_CLI" --workdir "$work/baseline-scan" scan "$image"
  printf '%-16s %7.2f s  (older binary, scan only); scan time new / old: %.3f\n' baseline-scan \
    "${wall[baseline-scan]}" "$(echo "${wall[tarnwick-scan]} / ${wall[baseline-scan]}" | bc -l)"
fi
# What no scan and export can go below here: reading the image once and
# writing the bytes tarnwick's export wrote, with the kernel doing all the
# copying (cp copies inside the kernel).
timed floor "$work/floor-copy" bash -c "cat '$image' >/dev/null && cp -r '$work/tarnwick/out/.' '$work/floor-copy/'"
printf '%-16s %7.2f s  (cat of the image + cp of the files tarnwick exported)\n' floor "${wall[floor]}"
rm -rf "$work/floor-copy"
run photorec "$work/photorec" "$work/photorec" photorec /log /d "$work/photorec/recup" /cmd "$image" \
  partition_none,fileopt,everything,disable,jpg,enable,wholespace,search
# With its default file types it carves raw files too.
run photorec-all "$work/photorec-all" "$work/photorec-all" photorec /log /d "$work/photorec-all/recup" /cmd "$image" \
  partition_none,wholespace,search
run recoverjpeg "$work/recoverjpeg" "$work/recoverjpeg" recoverjpeg -q -o "$work/recoverjpeg" "$image"
run recoverjpeg-b1 "$work/recoverjpeg-b1" "$work/recoverjpeg-b1" recoverjpeg -q -b 1 -o "$work/recoverjpeg-b1" "$image"
run foremost "$work/foremost" "$work/foremost" foremost -Q -t jpg -i "$image" -o "$work/foremost"

# The scan alone against photorec's JPEG-only run, in pairs run back to back
# so that both meet the same load; the median of the pairs' ratios.
ratios=""
for ((pair = 1; pair <= runs; pair++)); do
  runs=1 timed pair-scan "$work/pair-scan" "$cli" --workdir "$work/pair-scan" scan "$image"
  runs=1 timed pair-photorec "$work/pair-photorec" photorec /log /d "$work/pair-photorec/recup" /cmd "$image" \
    partition_none,fileopt,everything,disable,jpg,enable,wholespace,search
  ratios="$ratios $(echo "${wall[pair-photorec]} / ${wall[pair-scan]}" | bc -l)"
done
rm -rf "$work/pair-scan" "$work/pair-photorec"
echo
printf 'photorec (jpg only) / tarnwick scan alone, median of %d paired runs: %.2f (goal >= 1.3)\n' "$runs" \
  "$(echo $ratios | median)"
for name in photorec recoverjpeg recoverjpeg-b1 foremost; do
  printf 'wall time %s / tarnwick: %.2f\n' "$name" "$(echo "${wall[$name]} / ${wall[tarnwick]}" | bc -l)"
done
# The wall-time goal: a third of recoverjpeg -b 1's and of foremost's, and
# below photorec's.
goal=$(echo "g = ${wall[recoverjpeg-b1]} / 3; f = ${wall[foremost]} / 3; p = ${wall[photorec]}; \
  if (f < g) g = f; if (p < g) g = p; g" | bc -l)
printf 'goal for tarnwick: %.2f s; tarnwick: %.2f s; floor: %.2f s\n' "$goal" "${wall[tarnwick]}" "${wall[floor]}"
# Pictures against photorec's JPEG-only run, raw files against its default run.
printf 'wall time tarnwick-picture / photorec: %.2f (goal < 1)\n' "$(echo "${wall[tarnwick-picture]} / ${wall[photorec]}" | bc -l)"
printf 'wall time tarnwick-raw / photorec-all: %.2f (goal < 1)\n' "$(echo "${wall[tarnwick-raw]} / ${wall[photorec-all]}" | bc -l)"
fi

# The card's own files under their names: Tarnwick's scan and export of the
# files it proves, against tsk_recover -e, which reads the file system and
# checks nothing; on the card as it is and quick-formatted.
echo
echo "card files by name (originals, byte-identical under their name, of those with the card's time, wrong bytes under a card name, other files):"
card_mtime=$(date -d "$card_time" +%s)
quick="$work/card-quick.img"
cp "$image" "$quick" && mkfs.vfat -F 32 "$quick" >/dev/null
cards=("$image" "$quick")
# The same shots on an exFAT card with 128 KiB clusters, as cameras format
# SDXC cards, written through the FUSE driver the way a camera writes:
# everything, then every fifth file deleted, then the later files into the
# gaps. Needs root for the loop device.
exfat="$work/card-exfat.img"
exfat_quick="$work/card-exfat-quick.img"
make_exfat() {
  local mnt="$work/exfat-mnt" loop
  truncate -s "${size_kib}K" "$exfat" && mkfs.exfat -c 128K "$exfat" >/dev/null || return 1
  loop=$(losetup -f --show "$exfat") || return 1
  mkdir -p "$mnt"
  if mount.exfat-fuse "$loop" "$mnt"; then
    mkdir -p "$mnt/DCIM/100MSDCF"
    cp --preserve=timestamps "$work/files/card/"* "$mnt/DCIM/100MSDCF/"
    for f in $(ls "$work/files/card" | awk 'NR % 5 == 0'); do rm "$mnt/DCIM/100MSDCF/$f"; done
    cp --preserve=timestamps "$work/files/late/"* "$mnt/DCIM/100MSDCF/" || true
    [ -n "$late_deleted" ] && rm -f "$mnt/DCIM/100MSDCF/$late_deleted"
    fusermount -u "$mnt"
    for n in $(seq 50); do grep -q " $mnt " /proc/mounts || break; sleep 0.1; done
    sync
  fi
  losetup -d "$loop"
  [ -n "$(fls -r "$exfat" 2>/dev/null | grep -i 'arw')" ]
}
if [ "$(id -u)" = 0 ] && make_exfat; then
  cp "$exfat" "$exfat_quick" && mkfs.exfat -c 128K "$exfat_quick" >/dev/null
  cards+=("$exfat" "$exfat_quick")
else
  echo "(no exFAT card: writing one needs root, a loop device and exfat-fuse)"
fi
tarnwick_files() {
  "$cli" --workdir "$work/tarnwick-files" scan "$1" >/dev/null 2>&1
  "$cli" --workdir "$work/tarnwick-files" export --all --as file --to "$work/tarnwick-files/out" >/dev/null 2>&1 || true
}
declare -A card_label=(["$image"]=fat32 ["$quick"]=fat32-quick ["$exfat"]=exfat ["$exfat_quick"]=exfat-quick)
for card in "${cards[@]}"; do
  label=${card_label[$card]}
  image="$card" timed tarnwick-files "$work/tarnwick-files" \
    bash -c "$(declare -f tarnwick_files); cli='$cli' work='$work' tarnwick_files '$card'"
  image="$card" timed tsk_recover "$work/tsk_recover" tsk_recover -e "$card" "$work/tsk_recover"
  for name in tarnwick-files tsk_recover; do
    out="$work/$name"; [ "$name" = tarnwick-files ] && out="$work/tarnwick-files/out"
    read -r total same timed_ok wrong other < <(python3 "$root/bench/peers/named.py" "$work/files/card" \
      "$work/files/late" -- "$out" "$card_mtime")
    printf '%-16s %-16s %7.2f s  %d originals: %d identical by name, %d with the card time, %d wrong bytes under a card name, %d other files\n' \
      "$label" "$name" "${wall[$name]}" "$total" "$same" "$timed_ok" "$wrong" "$other"
  done
  printf '%-16s wall time tarnwick (scan + export --as file) / tsk_recover -e: %.2f (goal < 1)\n' "$label" \
    "$(echo "${wall[tarnwick-files]} / ${wall[tsk_recover]}" | bc -l)"
done

# The raw files left in pieces whose chain is gone (every late file on a
# quick-formatted card, the deleted late file on the others): how many come
# back byte-identical under their name, put back together from their
# pieces; what the search for the pieces cost against the scan.
echo
echo "late raw files, split over gaps (of them, back byte-identical by name, wrong bytes under a name, marked reassembled; export --as raw):"
pieces_report() {
  local label=$1 card=$2 w="$work/tarnwick-pieces-$1"
  rm -rf "$w"
  image="$card" timed pieces-scan "$w" "$cli" --workdir "$w" scan "$card"
  "$cli" --workdir "$w" files --json >"$work/$label-files.json" 2>"$work/$label-files.err" || true
  "$cli" --workdir "$w" export --all --as file --to "$w/out" >/dev/null 2>&1 || true
  # By find too: a file whose folder entry the format took along is still
  # named by the finds of its pictures.
  "$cli" --workdir "$w" export --all --as raw --to "$w/raw" 2>"$work/$label-raw.err" >/dev/null || true
  local search
  search=$(sed -n 's/^looked for the pieces of .* in \([0-9.]*\) s$/\1/p' "$work/$label-files.err")
  python3 - "$label" "$work/files/late" "$w/out" "$work/$label-files.json" "$work/files/truth" "$w/raw" \
    "${search:-0}" "${wall[pieces-scan]}" <<'PY'
import json, os, sys
label, late, out, listing, truth, raw, search, scan = sys.argv[1:9]
originals = {}
for n in os.listdir(truth):
    if n.startswith("raw-"):
        with open(os.path.join(truth, n), "rb") as f:
            originals[f.read()] = n
raw_late = raw_wrong = 0
for n in os.listdir(raw):
    with open(os.path.join(raw, n), "rb") as f:
        data = f.read()
    if data not in originals:
        raw_wrong += 1
    elif originals[data].startswith("raw-L"):
        raw_late += 1
written = {}
for d, _, names in os.walk(out):
    for n in names:
        written.setdefault(n.upper(), []).append(os.path.join(d, n))
def same(path, name):
    with open(path, "rb") as a, open(os.path.join(late, name), "rb") as b:
        return a.read() == b.read()
back = wrong = 0
for name in sorted(os.listdir(late)):
    for path in written.get(name.upper(), []):
        if same(path, name):
            back += 1
        else:
            wrong += 1
marked = sum(1 for l in open(listing) if l.strip() and json.loads(l).get("reassembled"))
print("%-16s %d late: %d by name, %d wrong, %d reassembled; --as raw: %d late identical, %d wrong; search %s s, scan %.2f s"
      % (label, len(os.listdir(late)), back, wrong, marked, raw_late, raw_wrong, float(search), float(scan)))
PY
}
for card in "${cards[@]}"; do
  pieces_report "${card_label[$card]}" "$card"
done
