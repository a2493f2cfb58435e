#!/usr/bin/env bash
# Installs what building and running need, builds the program alone and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" scripts/packages.txt

build_dir=${ORLAVO_BUILD_DIR:-build}
# A build folder made here leaves out tests and benchmarks; one that
# scripts/test.sh made keeps them, and only the program is built either way.
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAVO_BUILD_TESTS=OFF -DORLAVO_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" --target orlavo
exec "$root/$build_dir/app/orlavo"
