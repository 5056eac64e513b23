#!/usr/bin/env bash
# exfat_scan against The Sleuth Kit's fls -r on one generated exFAT image, in the same run.
# Needs root, exfatprogs, exfat-fuse, sleuthkit and GNU time. The image is built once and kept.
#   bench/exfat_bench.sh BUILD_DIR [IMAGE]
set -euo pipefail
build=${1:?build directory}
img=${2:-/tmp/qm_exfat_bench.img}
prog=$build/bench/bench_exfat_scan
[ -x "$prog" ] || prog=$(find "$build" -name bench_exfat_scan -type f -perm -u+x | head -1)
[ -x "$prog" ] || { echo "build the bench_exfat_scan target first" >&2; exit 1; }

TOPS=40 SUBS=50 FILES=24  # 40 + 2000 folders, 48000 files, 10% of them deleted

if [ ! -s "$img" ]; then
  work=$(mktemp -d); mnt=$work/mnt; mkdir -p "$mnt"; loop=""
  trap 'mountpoint -q "$mnt" && umount "$mnt"; [ -n "$loop" ] && losetup -d "$loop"; rm -rf "$work"' EXIT
  truncate -s 512M "$img.part"
  loop=$(losetup -f --show "$img.part")
  mkfs.exfat -c 4K -L BENCH "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt"
  python3 - "$mnt" $TOPS $SUBS $FILES <<'PY'
import os, sys
root, tops, subs, files = sys.argv[1], *map(int, sys.argv[2:])
for t in range(tops):
    for s in range(subs):
        d = os.path.join(root, f"bagian_{t:02d}", f"folder_arsip_{s:03d}")
        os.makedirs(d)
        for f in range(files):
            with open(os.path.join(d, f"dokumen_nomor_{f:03d}.txt"), "wb") as fh:
                fh.write(f"{t} {s} {f}\n".encode() * (1 + f))
    for s in range(subs):
        d = os.path.join(root, f"bagian_{t:02d}", f"folder_arsip_{s:03d}")
        for f in range(0, files, 10):
            os.remove(os.path.join(d, f"dokumen_nomor_{f:03d}.txt"))
PY
  umount "$mnt"
  losetup -d "$loop"; loop=""
  mv "$img.part" "$img"
fi

measure() {  # label command...
  local log
  log=$(mktemp)
  /usr/bin/time -v "${@:2}" > "$log.out" 2> "$log"
  printf '%-12s %8s s  %8s KiB peak RSS   %s\n' "$1" \
    "$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")" \
    "$(if [ "$2" = fls ]; then echo "$(wc -l < "$log.out") lines"; else head -1 "$log.out"; fi)"
  rm -f "$log" "$log.out"
}

cat "$img" > /dev/null  # same page-cache state for both
measure exfat_scan "$prog" "$img"
measure "fls -r" fls -r "$img"
measure "fls -r -d" fls -r -d "$img"
