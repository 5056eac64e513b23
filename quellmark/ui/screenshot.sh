#!/usr/bin/env bash
# Shows the window on a virtual X display and saves one PNG per tab.
#   quellmark/ui/screenshot.sh [program] [output folder]
# program: a build of qm_window_demo (default build/quellmark/ui/qm_window_demo), which reads
# QM_DEMO_TAB to pick the tab; QM_DEMO_FILL=1 (the default here) fills the lines with samples.
# Needs: xvfb, xauth, imagemagick.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
prog=${1:-$here/build/quellmark/ui/qm_window_demo}
out=${2:-$here/build/screenshots}
mkdir -p "$out"
if [ $# -eq 0 ] && [ ! -x "$prog" ]; then
  cmake --build "$here/build" --target qm_window_demo
fi
export QM_DEMO_FILL=${QM_DEMO_FILL:-1}
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1100x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY=$display

names=(carving ntfs exfat)
for tab in 0 1 2; do
  QM_DEMO_TAB=$tab "$prog" &
  pid=$!
  sleep "${QM_SHOT_WAIT:-2}"
  # No window manager runs, so the window sits at the top left without a frame.
  import -window root -crop 980x700+0+0 +repage "$out/tab$tab-${names[$tab]}.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/tab$tab-${names[$tab]}.png"
done
