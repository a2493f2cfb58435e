#!/usr/bin/env bash
# Sets up, builds and runs every test. The fixtures start what the tests need
# (Xvfb, a private PulseAudio server, local HTTP servers) themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
ctest --test-dir "${ORLAVO_BUILD_DIR:-build}" --output-on-failure -j2
