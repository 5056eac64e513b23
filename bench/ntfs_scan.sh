#!/usr/bin/env bash
# Benchmark of the NTFS deleted-file scan on an MFT of more than 100,000 records, beside
# fls -r -d (The Sleuth Kit) on the same image in the same run. The image is made here with
# mkntfs and ntfs-3g (needs root and FUSE) and kept in the work folder for later runs.
# Usage: bench/ntfs_scan.sh BUILD_DIR [WORK_DIR] [FILES]
set -euo pipefail
build=${1:?build folder with bench_ntfs_scan}
work=${2:-/tmp/qm_bench_ntfs}
files=${3:-120000}
img=$work/mft_${files}.img
bin=$build/bench/bench_ntfs_scan
mkdir -p "$work"

if [ ! -f "$img" ]; then
  mnt=$work/mnt
  mkdir -p "$mnt"
  truncate -s 2G "$img.part"
  mkntfs -F -q -Q -c 4096 "$img.part" > /dev/null 2>&1
  ntfs-3g "$img.part" "$mnt"
  # Small files in 100 folders; every second one is deleted, so half the MFT is deleted files.
  python3 - "$mnt" "$files" <<'PY'
import os, sys
mnt, n = sys.argv[1], int(sys.argv[2])
for d in range(100):
    os.mkdir(os.path.join(mnt, f"folder {d:03d}"))
for i in range(n):
    with open(os.path.join(mnt, f"folder {i % 100:03d}", f"berkas {i:07d}.txt"), "wb") as f:
        f.write(b"x" * (i % 2000))
for i in range(0, n, 2):
    os.remove(os.path.join(mnt, f"folder {i % 100:03d}", f"berkas {i:07d}.txt"))
PY
  umount "$mnt"
  mv "$img.part" "$img"
fi

echo "image: $img ($(du -h --apparent-size "$img" | cut -f1) apparent, $(du -h "$img" | cut -f1) on disk)"
cat "$img" > /dev/null  # same warm cache for every tool
run() {  # label, command...
  local label=$1
  shift
  echo "== $label"
  /usr/bin/time -v "$@" > "$work/out.txt" 2> "$work/time.txt" || { cat "$work/time.txt"; return 1; }
  grep -v '^$' "$work/out.txt" | tail -n 1
  grep -E 'User time|System time|Elapsed \(wall|Maximum resident' "$work/time.txt"
}
run "quellmark scan_deleted" "$bin" "$img"
run "quellmark MFT walk only (reading floor)" "$bin" --walk "$img"
run "fls -r -d" fls -r -d "$img"
echo "fls lines: $(wc -l < "$work/out.txt")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
