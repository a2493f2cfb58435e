#!/usr/bin/env bash
# Builds the Debian package: installs what building needs, builds, then lets
# CPack write orlavo_<version>_<arch>.deb into the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" scripts/packages.txt
build_dir=${ORLAVO_BUILD_DIR:-build}
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAVO_BUILD_TESTS=OFF -DORLAVO_BUILD_BENCH=OFF
fi
cmake --build "$build_dir"
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir" >/dev/null
ls "$build_dir"/orlavo_*.deb
