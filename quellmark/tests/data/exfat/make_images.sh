#!/usr/bin/env bash
# Builds the exFAT test images with real exFAT code: mkfs.exfat (exfatprogs) formats a loop
# device, mount.exfat-fuse (exfat-fuse) writes and deletes the files. Needs root, and The Sleuth
# Kit (fls) for the cross-check at the end. Writes, beside this script:
#   exfat_c4k.img.xz, exfat_c32k.img.xz   the images (4 KiB and 32 KiB clusters)
#   exfat_c4k.tsv,    exfat_c32k.tsv      ground truth of the deleted files the tree walk
#                                         reaches: parent<TAB>name<TAB>size<TAB>sha256<TAB>contiguous
# "contiguous" is 1 when the file's bytes still lie in one run on the image, so a contiguous
# read from its first cluster gives them back, and 0 when the file was fragmented.
# The tests need none of these tools; only the committed outputs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
loop=""

cleanup() {
  mountpoint -q "$mnt" && umount "$mnt" || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Text of a file: numbered lines that name the file, so every cluster of every file differs
# from every other and a misplaced cluster changes the hash.
content() {  # tag bytes
  python3 - "$1" "$2" <<'PY'
import sys
tag, n = sys.argv[1], int(sys.argv[2])
out, i = [], 0
total = 0
while total < n:
    line = f"{tag} baris {i:07d} isi berkas untuk pengujian pemulihan\n"
    out.append(line)
    total += len(line.encode())
    i += 1
sys.stdout.buffer.write("".join(out).encode()[:n])
PY
}

put() {  # relative-path bytes
  mkdir -p "$mnt/$(dirname "$1")"
  content "$1" "$2" > "$mnt/$1"
}

# Records a file that is about to be deleted (path relative to the root, '/'-separated).
pending=()
note_delete() {
  local rel=$1
  local dir name
  dir=$(dirname "$rel"); name=$(basename "$rel")
  [ "$dir" = "." ] && dir=""
  local size sha
  size=$(stat -c %s "$mnt/$rel")
  sha=$(sha256sum "$mnt/$rel" | cut -d' ' -f1)
  pending+=("${dir//\//\\}"$'\t'"$name"$'\t'"$size"$'\t'"$sha"$'\t'"$mnt/$rel")
}

populate() {  # cluster-bytes
  local cs=$1
  mkdir -p "$mnt/dokumen/arsip/lama" "$mnt/写真" "$mnt/banyak" "$mnt/folder_dihapus/sub"

  # Long names: over 15 and over 30 UTF-16 units, Indonesian, CJK and an emoji (kept clear of
  # the 15-unit slot boundaries so the name survives whole).
  put "dokumen/laporan_keuangan_tahunan_2024_final.txt" 9000
  put "dokumen/surat.txt" 700
  put "dokumen/arsip/lama/catatan rapat bulanan.txt" 5000
  put "dokumen/arsip/lama/tetap.txt" 300
  put "写真/東京の夜景写真コレクション.txt" 12000
  put "写真/桜.txt" 100
  put "pesta 🎉 ulang tahun.txt" 4500
  : > "$mnt/kosong.txt"
  put "besar.bin" $((3 * 1024 * 1024 + 123))
  put "tetap_di_root.txt" 2000

  # More than one cluster of entry sets: every name takes three slots.
  local n=150
  [ "$cs" -gt 4096 ] && n=420
  local i
  for i in $(seq 1 "$n"); do
    put "banyak/berkas_$(printf %04d "$i").txt" $((100 + i * 13))
  done

  # A fragmented file: two files grown in turns, so their clusters interleave.
  local a="$mnt/dokumen/terpecah.txt" b="$mnt/dokumen/selingan.txt"
  : > "$a"; : > "$b"
  for i in 1 2 3 4 5 6; do
    content "terpecah-$i" "$cs" >> "$a"; sync
    content "selingan-$i" "$cs" >> "$b"; sync
  done

  put "folder_dihapus/a.txt" 3000
  put "folder_dihapus/sub/b.txt" 3000
  sync

  note_delete "dokumen/laporan_keuangan_tahunan_2024_final.txt"
  note_delete "dokumen/arsip/lama/catatan rapat bulanan.txt"
  note_delete "写真/東京の夜景写真コレクション.txt"
  note_delete "pesta 🎉 ulang tahun.txt"
  note_delete "kosong.txt"
  note_delete "besar.bin"
  note_delete "dokumen/terpecah.txt"
  for i in 7 50 99 $((n - 1)); do
    note_delete "banyak/berkas_$(printf %04d "$i").txt"
  done
  # Keep the content of every noted file for the contiguity check after unmounting.
  local rec
  for rec in "${pending[@]}"; do
    cp "${rec##*$'\t'}" "$work/keep_$(echo "$rec" | cut -f4)"
  done
  for rec in "${pending[@]}"; do rm "${rec##*$'\t'}"; done
  rm -rf "$mnt/folder_dihapus"
  sync
}

make_image() {  # name size-MiB cluster
  local name=$1 size=$2 cluster=$3
  local img=$work/$name.img
  pending=()
  truncate -s "${size}M" "$img"
  loop=$(losetup -f --show "$img")
  mkfs.exfat -c "$cluster" -L UJI "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt"
  populate "$(numfmt --from=iec "$cluster")"
  umount "$mnt"
  losetup -d "$loop"; loop=""

  local tsv=$here/$name.tsv
  : > "$tsv"
  local rec
  for rec in "${pending[@]}"; do
    local sha keep contiguous
    sha=$(echo "$rec" | cut -f4)
    keep=$work/keep_$sha
    contiguous=$(python3 - "$img" "$keep" <<'PY'
import sys
img = open(sys.argv[1], "rb").read()
body = open(sys.argv[2], "rb").read()
print(1 if not body or img.find(body) >= 0 else 0)
PY
)
    printf '%s\t%s\n' "$(echo "$rec" | cut -f1-4)" "$contiguous" >> "$tsv"
  done

  check_with_fls "$img" "$tsv"
  xz -9e -T1 -c "$img" > "$here/$name.img.xz"
  echo "$name: $(wc -l < "$tsv") deleted files, $(stat -c %s "$here/$name.img.xz") bytes compressed"
}

# The Sleuth Kit's view of the deleted files must match the ground truth, apart from the files
# of the deleted folder, which the tree walk does not reach.
check_with_fls() {  # image tsv
  local got want
  got=$(fls -r -d -p "$1" | grep -P '^r/r \* ' | cut -f2- | grep -v '^folder_dihapus/' | sort)
  want=$(awk -F'\t' '{ p = $1; gsub(/\\/, "/", p); print (p == "" ? $2 : p "/" $2) }' "$2" | sort)
  if [ "$got" != "$want" ]; then
    echo "fls disagrees with the manifest of $1" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    exit 1
  fi
}

make_image exfat_c4k 16 4K
make_image exfat_c32k 32 32K
