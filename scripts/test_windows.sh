#!/usr/bin/env bash
# Cross-builds every program, library and test that needs no Qt for 64-bit Windows with
# MinGW-w64, and runs the tests under Wine, headless, in a throwaway prefix in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 googletest
jobs=$(nproc)
dir=build/ci-windows
echo "== windows build (MinGW-w64) =="
# Optimised as for the native runs, but without debug information, which only slows the
# compiling and static linking of every program.
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQM_WITH_GUI=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$dir" -j "$jobs"

echo "== windows tests (Wine) =="
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
# A run that was cut short may have left its server behind on the old prefix.
[ -d "$WINEPREFIX" ] && { "$server" -k 2>/dev/null || true; }
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One persistent wine server for the whole run. Its helper processes (services) start with the
# first program and live on; they must not hold ctest's output pipes open, so the prefix is set
# up and the services started with output going nowhere.
"$server" -p
trap '"$server" -k || true' EXIT
scripts/wine_run.sh --init </dev/null >/dev/null 2>&1
scripts/wine_run.sh wineboot </dev/null >/dev/null 2>&1
# A program under Wine now and then loses its server connection at exit ("wine client error"),
# whatever it tested; a test that fails is run once more, so only a repeated failure counts.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
