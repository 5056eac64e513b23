#!/usr/bin/env bash
# Starts the installer window on a virtual X display and saves a picture of the screen.
# With --run it also presses INSTALL (from a scratch folder that holds stand-ins for the
# product files) and waits for the summary box before taking the picture.
# Usage: install_solvane/screenshot.sh [--run] [BUILD_DIR] [OUT_PNG]
# Needs xvfb and imagemagick, and xdotool for --run (apt-get install xvfb imagemagick xdotool).
set -euo pipefail
cd "$(dirname "$0")/.."
run=0
if [ "${1:-}" = --run ]; then run=1; shift; fi
build=${1:-build}
out=$(realpath -m "${2:-$build/install_solvane_screenshot.png}")
if [ ! -x "$build/install_solvane/install_solvane" ]; then
  cmake -S . -B "$build" -G Ninja -DQM_WITH_GUI=ON >/dev/null
  cmake --build "$build" --target install_solvane
fi
exe=$(realpath "$build/install_solvane/install_solvane")

scratch=$(mktemp -d)
app="" xvfb=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Off Windows the product paths are plain relative names; these make them exist.
mkdir -p "$scratch/C:\\solvane2027"
touch "$scratch/C:\\solvane2027\\Solvane.cuix" "$scratch/C:\\solvane2027\\VBA\\solvane2027.xlam"
mkdir -p "$scratch/appdata/Autodesk/AutoCAD 2024/Support"
printf '(princ)\r\n;;; === SOLVANE LOADER (installer) ===\r\n(load "x")\r\n;;; === END SOLVANE LOADER ===\r\n' \
  > "$scratch/appdata/Autodesk/AutoCAD 2024/Support/acaddoc.lsp"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp &
xvfb=$!
sleep 1
(cd "$scratch" && DISPLAY=$display APPDATA=$scratch/appdata QT_QPA_PLATFORM=xcb exec "$exe") &
app=$!
sleep 3
if [ "$run" = 1 ]; then
  DISPLAY=$display xdotool search --sync --name "Solvane 2027 - Installer" windowfocus --sync key space
  sleep 2
fi
DISPLAY=$display import -window root "$out"
echo "$out"
