#!/usr/bin/env bash
# condition_audio beside the numpy/scipy reference, on the same buffers, in
# one run: prints both timings (fastest CPU time of several runs each), the speed ratios, the 300 s case's large
# allocations, and how far the two outputs are apart.
#   bench/compare_condition.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/condition_bench
[[ -x $bench ]] || { echo "build condition_bench first (ninja -C $build condition_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --write-buffers "$work"
"$bench" --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 "$here/condition_reference.py" time "$work" > "$work/reference.json"
/usr/bin/python3 "$here/condition_reference.py" compare "$work"
echo

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
ours = {b["run_name"].split("/")[0]: b for b in json.load(open(f"{work}/ours.json"))["benchmarks"]
        if b.get("aggregate_name") == "min"}
ref = json.load(open(f"{work}/reference.json"))
def seconds(b):
    return b["cpu_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
short, long = ours["BM_Condition10s"], ours["BM_Condition300s"]
print(f"10 s, band-pass + gate : ours {seconds(short)*1e3:8.2f} ms  reference {ref['condition_10s']*1e3:8.2f} ms"
      f"  ratio {ref['condition_10s']/seconds(short):6.1f}x  (target >= 10x)")
print(f"300 s, band-pass only  : ours {seconds(long)*1e3:8.2f} ms  sosfilt   {ref['sosfilt_300s']*1e3:8.2f} ms"
      f"  ratio {ref['sosfilt_300s']/seconds(long):6.1f}x  (target >= 2x)")
print(f"300 s, buffer-sized allocations: {int(long['buffer_sized_allocations'])} (target <= 2)")
PY
