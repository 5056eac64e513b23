#!/usr/bin/env bash
# Builds an NTFS and an exFAT image with real drivers (ntfs-3g, exfat-fuse), writes files of
# random content, deletes most of them, then restores the deleted ones with our command line and
# with tsk_recover, each under GNU time -v. Counts the files that come back byte for byte.
#
#   undelete_bench.sh QUELLMARK [KINDS] [IMAGE_MB] [FILES]
#     QUELLMARK the program; it runs as QUELLMARK --undelete KIND IMAGE OUT semua
#     KINDS     "ntfs exfat" (default), or one of them
#     IMAGE_MB  image size, default 1024
#     FILES     files written, default 600 (five in six are deleted)
# Needs root (FUSE mounts, a loop device), ntfs-3g, exfat-fuse, exfatprogs, sleuthkit, time.
set -euo pipefail
cli=$(readlink -f "$1")
kinds=${2:-"ntfs exfat"}
image_mb=${3:-1024}
nfiles=${4:-600}

for tool in /usr/bin/time tsk_recover mkfs.ntfs ntfs-3g mkfs.exfat mount.exfat-fuse sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install time sleuthkit ntfs-3g exfatprogs exfat-fuse)"; exit 2; }
done

work=$(mktemp -d /tmp/qm_bench_undelete.XXXXXX)
mnt=$work/mnt
mkdir -p "$mnt"
loop=""
cleanup() {
  mountpoint -q "$mnt" && { fusermount -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true; }
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exts=(jpg pdf mp4 docx txt bin wav png)

make_image() {  # kind img manifest
  local kind=$1 img=$2 manifest=$3
  truncate -s "${image_mb}M" "$img"
  if [ "$kind" = ntfs ]; then
    mkfs.ntfs -F -Q -q "$img" >/dev/null 2>&1
    ntfs-3g "$img" "$mnt"
  else
    mkfs.exfat "$img" >/dev/null 2>&1
    loop=$(losetup -f --show "$img")  # exfat-fuse wants a block device
    mount.exfat-fuse "$loop" "$mnt" >/dev/null
  fi
  : >"$manifest"
  local budget=$((image_mb * 1048576 * 7 / 10)) used=0 i size dir f
  RANDOM=7
  for ((i = 0; i < nfiles; i++)); do
    # Mostly small files, some of a few MiB, like a camera card or a documents folder.
    if ((i % 10 == 0)); then size=$(((RANDOM * 97 + RANDOM) % 8388608 + 1048576)); else size=$(((RANDOM * 31 + RANDOM) % 262144 + 1)); fi
    ((used + size > budget)) && break
    used=$((used + size))
    dir="d$((i % 7))/s$((i % 3))"
    mkdir -p "$mnt/$dir"
    f="$dir/f_$(printf %04d "$i").${exts[$((i % ${#exts[@]}))]}"
    head -c "$size" /dev/urandom >"$mnt/$f"
    if ((i % 6 != 0)); then echo "$(sha256sum <"$mnt/$f" | cut -d' ' -f1) $f" >>"$manifest"; fi
  done
  sync
  for ((i = 0; i < nfiles; i++)); do
    ((i % 6 == 0)) && continue
    rm -f "$mnt"/d*/s*/f_"$(printf %04d "$i")".*
  done
  sync
  fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
  if [ -n "$loop" ]; then
    losetup -d "$loop"
    loop=""
  fi
}

# files in manifest whose content is among the files in the folder
count_back() {  # manifest folder
  local got
  got=$(find "$2" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u)
  cut -d' ' -f1 "$1" | sort | comm -12 - <(echo "$got") | wc -l
}

timed() {  # label logfile cmd...
  local log=$2
  shift 2
  /usr/bin/time -v "$@" >"$log.out" 2>"$log.time" || { echo "failed: $*"; tail -5 "$log.time"; return 1; }
}

field() { grep -F "$1" "$2" | sed 's/.*: //'; }

printf '%-6s %-12s %9s %12s %8s %10s\n' kind tool seconds peakRSS_KB written byte4byte
for kind in $kinds; do
  img=$work/$kind.img
  man=$work/$kind.manifest
  make_image "$kind" "$img" "$man"
  cat "$img" >/dev/null  # both tools start from a warm page cache
  deleted=$(wc -l <"$man")
  timed qm "$work/qm_$kind" "$cli" --undelete "$kind" "$img" "$work/out_qm_$kind" semua
  timed tsk "$work/tsk_$kind" tsk_recover "$img" "$work/out_tsk_$kind"
  for t in qm tsk; do
    out=$work/out_${t}_$kind
    log=$work/${t}_$kind
    name=$([ $t = qm ] && echo quellmark || echo tsk_recover)
    printf '%-6s %-12s %9s %12s %8s %10s\n' "$kind" "$name" \
      "$(field 'Elapsed (wall clock)' "$log.time")" "$(field 'Maximum resident' "$log.time")" \
      "$(find "$out" -type f | wc -l)" "$(count_back "$man" "$out")/$deleted"
  done
done
