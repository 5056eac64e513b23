#!/usr/bin/env bash
# Builds the NTFS test images with the real NTFS tools (mkntfs, ntfs-3g through FUSE), deletes
# part of their files, and writes the ground truth of the deleted files to manifest.tsv.
# Needs root, ntfs-3g, sleuthkit (fls/icat, used only to cross-check), xz and python3.
# Usage: make_images.sh [output folder]   (default: the folder of this script)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt" "$out"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT

manifest=$work/manifest.tsv
printf 'image\tpath\tsize\tsha256\trecoverable\n' > "$manifest"

# name, size in MiB, cluster size, sector size, size of the large file in MiB
images=(
  "ntfs_c4k 24 4096 512 5"
  "ntfs_c512 16 512 512 3"
  "ntfs_4kn 16 4096 4096 3"
)

for cfg in "${images[@]}"; do
  read -r name mib cluster sector big <<< "$cfg"
  img=$work/$name.img
  truncate -s "${mib}M" "$img"
  mkntfs -F -q -Q -c "$cluster" -s "$sector" -L QMTEST "$img" > /dev/null 2>&1
  ntfs-3g -o compression "$img" "$mnt"
  python3 "$here/populate.py" "$mnt" "$name" "$big" "$work/$name.truth"
  sync
  umount "$mnt"

  # Cross-check with The Sleuth Kit: every deleted file must be listed by fls and, when its
  # clusters are intact, icat must give the same bytes.
  fls -r -d -p "$img" > "$work/$name.fls"
  echo "== fls -r -d -p $name =="
  cat "$work/$name.fls"
  while IFS=$'\t' read -r path size sha; do
    slash=${path//\\//}
    line=$(awk -F'\t' -v p="$slash" '$2 == p' "$work/$name.fls" | head -n1)
    rec=no
    if [ -n "$line" ]; then
      inode=$(printf '%s' "$line" | sed -E 's/^[^ ]+ \* ([0-9-]+):.*/\1/')
      got=$(icat -r "$img" "$inode" 2>/dev/null | sha256sum | cut -d' ' -f1)
      [ "$got" = "$sha" ] && rec=yes
      echo "   $path: fls inode $inode, icat sha256 match: $rec"
    else
      echo "   $path: NOT listed by fls"
      rec=unknown
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$path" "$size" "$sha" "$rec" >> "$manifest"
  done < "$work/$name.truth"

  xz -9 -T1 -c "$img" > "$out/$name.img.xz"
done
cp "$manifest" "$out/manifest.tsv"
echo "manifest: $out/manifest.tsv"
