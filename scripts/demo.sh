#!/usr/bin/env bash
# Builds quellmark and carves the sample disk image that ships with the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_WITH_TESTS=OFF
cmake --build build/demo -j "$(nproc)" --target quellmark
img=build/demo/sample.img
xz -dc quellmark/tests/data/carving/sample.img.xz > "$img"
out=build/demo/recovered
rm -rf "$out"
build/demo/quellmark/ui/quellmark "$img" "$out" jpg,png,bmp,gif,pdf,docx,mp4,avi,mkv,wav
echo
echo "Recovered files are in $(pwd)/$out:"
ls -l "$out"
