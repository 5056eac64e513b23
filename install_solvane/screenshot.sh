#!/usr/bin/env bash
# Starts the installer window on a virtual X display and saves a picture of the screen.
# Usage: install_solvane/screenshot.sh [BUILD_DIR] [OUT_PNG]
# Needs xvfb and imagemagick (apt-get install xvfb imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/install_solvane_screenshot.png}
exe=$build/install_solvane/install_solvane
if [ ! -x "$exe" ]; then
  cmake -S . -B "$build" -G Ninja -DQM_WITH_GUI=ON >/dev/null
  cmake --build "$build" --target install_solvane
fi
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$exe" &
app=$!
sleep 3
DISPLAY=$display import -window root "$out"
echo "$out"
