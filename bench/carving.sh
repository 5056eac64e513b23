#!/usr/bin/env bash
# Carving throughput and peak memory on a cached image of random bytes with all ten kinds
# active, beside `cat IMAGE > /dev/null` and foremost on the same image in the same run.
#   bash bench/carving.sh [SIZE_MIB]   (default 2048)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-2048}
work=${BENCH_DIR:-/tmp/qm_bench}
mkdir -p "$work"
img=$work/random_${size_mib}m.img
command -v foremost >/dev/null || apt-get install -y -q foremost >/dev/null
[ -x /usr/bin/time ] || apt-get install -y -q time >/dev/null
if [ ! -f "$img" ]; then
  head -c "${size_mib}M" /dev/urandom > "$img"
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_WITH_TESTS=OFF -DQM_WITH_GUI=OFF >/dev/null
cmake --build build/bench --target quellmark >/dev/null
bin=build/bench/quellmark/ui/quellmark
bytes=$(stat -c %s "$img")

cat "$img" > /dev/null  # into the page cache
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.2f GB/s", b / s / 1e9 }'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }

t_cat=$(seconds sh -c "cat '$img' > /dev/null")
# Random bytes hold many JPEG signatures whose marker walk reaches an end marker, so a run with
# all kinds writes hundreds of MB of such files: it is measured once with the output on disk,
# once with the output in memory (tmpfs), and once with a maximum of -1 (everything measured,
# nothing written).
run_qm() {  # label outdir [extra args]
  local label=$1 out=$2
  shift 2
  rm -rf "$out"
  sync
  /usr/bin/time -v "$bin" "$img" "$out" jpg,png,bmp,gif,pdf,docx,mp4,avi,mkv,wav "$@" > "$work/qm.log" 2> "$work/qm.time"
  local t rss files written
  t=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/qm.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/qm.time")
  files=$(find "$out" -type f | wc -l)
  written=$(du -sm "$out" | cut -f1)
  printf '%-32s %8.2f s  %s  peak RSS %s KiB  files %s (%s MiB)\n' "$label" "$t" "$(rate "$t")" "$rss" "$files" "$written"
  rm -rf "$out"
}
rm -rf "$work/fm"
t_fm=$(seconds foremost -t all -i "$img" -o "$work/fm")

echo "image: $img ($bytes bytes, cached)"
printf '%-32s %8.2f s  %s\n' "cat IMAGE > /dev/null" "$t_cat" "$(rate "$t_cat")"
run_qm "quellmark, output on disk" "$work/out"
[ -d /dev/shm ] && run_qm "quellmark, output in tmpfs" "/dev/shm/qm_bench_out"
run_qm "quellmark, max -1 (no output)" "$work/out" 0 -1
printf '%-32s %8.2f s  %s  files %s\n' "foremost -t all" "$t_fm" "$(rate "$t_fm")" "$(find "$work/fm" -type f ! -name audit.txt | wc -l)"
