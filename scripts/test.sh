#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for variant in normal asan; do
  dir=build/ci-$variant
  flags=()
  [ "$variant" = asan ] && flags+=(-DQM_SANITIZE=ON)
  echo "== $variant build =="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
scripts/test_windows.sh
