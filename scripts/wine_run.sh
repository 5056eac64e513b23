#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a throwaway prefix: the emulator that ctest
# puts in front of every test of the MinGW build. WINEPREFIX may be set by the caller; otherwise
# the prefix lives in the build folder (ctest runs tests from inside it).
set -euo pipefail
loader=${WINELOADER:-}
if [ -z "$loader" ]; then
  for c in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    [ -n "$c" ] && [ -x "$c" ] && { loader=$c; break; }
  done
fi
[ -n "$loader" ] || { echo "wine_run.sh: no Wine loader found (apt-get install wine64)" >&2; exit 127; }
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$PWD
  export WINEPREFIX=$dir/wineprefix
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No display: no window may open, and Wine must not wait for an X server.
unset DISPLAY WAYLAND_DISPLAY
# Keep wineboot from asking to install Mono and Gecko into a new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
# Create the prefix once, before any test runs in it: programs started in parallel on a fresh
# prefix would each try to set it up. wineboot writes the timestamp when it is done.
if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/.update-timestamp" ] || "$loader" wineboot --init >/dev/null 2>&1
  ) 9>"$WINEPREFIX.lock"
fi
# --init: only make sure the prefix exists, and name it.
if [ "${1:-}" = --init ]; then
  echo "$WINEPREFIX"
  exit 0
fi
exec "$loader" "$@"
