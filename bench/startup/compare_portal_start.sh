#!/usr/bin/env bash
# The start to the readiness title in a Wayland session whose portal the
# session bus is still starting, beside the plain start as the reference, in
# one run: prints both medians and their ratio (1.0: the portal costs the
# start nothing).
#   bench/startup/compare_portal_start.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bench/startup/startup_bench
[[ -x $bench ]] || { echo "build startup_bench first (ninja -C $build startup_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_filter='StartToReadinessTitle' --benchmark_format=json \
  --benchmark_out="$work/start.json" --benchmark_out_format=json >/dev/null 2>"$work/stderr"
/usr/bin/python3 - "$work/start.json" <<'PY'
import json, sys
medians = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
plain = medians["BM_StartToReadinessTitle"]
portal = medians["BM_StartToReadinessTitleWhileThePortalStarts"]
print(f"plain start (reference)        : {plain:8.1f} ms")
print(f"while the portal starts (ours) : {portal:8.1f} ms")
print(f"ratio                          : {portal / plain:8.2f}  (target: about 1)")
PY
