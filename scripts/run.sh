#!/usr/bin/env bash
# Sets up, builds and starts Orlavo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
exec "$root/${ORLAVO_BUILD_DIR:-build}/app/orlavo"
