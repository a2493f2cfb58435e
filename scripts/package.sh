#!/usr/bin/env bash
# Builds the Debian package: sets up and builds (as setup.sh does), then lets
# CPack write orlavo_<version>_<arch>.deb into the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
build_dir=${ORLAVO_BUILD_DIR:-build}
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir" >/dev/null
ls "$build_dir"/orlavo_*.deb
