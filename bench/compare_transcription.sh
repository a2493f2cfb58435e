#!/usr/bin/env bash
# The local steps of one transcription attempt (10 s recording) beside the
# Python reference: WAV writing and the multipart request to a server on
# 127.0.0.1. Prints each step's fastest wall time, the ratios, and our
# attempt's cost without the ffmpeg child (target: under 20 ms).
#   bench/compare_transcription.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/transcription_bench
[[ -x $bench ]] || { echo "build transcription_bench first (ninja -C $build transcription_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

"$bench" --benchmark_repetitions=5 --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json --benchmark_report_aggregates_only=false >/dev/null
sox -n -r 16000 -c 1 -b 16 "$work/ten.wav" synth 10 sine 180 vol 0.3 2>/dev/null
ffmpeg -v error -y -i "$work/ten.wav" -c:a libopus -b:a 32k -ar 16000 "$work/ten.ogg"
/usr/bin/python3 "$here/transcription_reference.py" "$work/ten.ogg" > "$work/reference.json"

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
ours = {}
for b in json.load(open(f"{work}/ours.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":  # the fastest repetition
        name = b["run_name"].split("/")[0]
        seconds = b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        ours[name] = min(ours.get(name, seconds), seconds)
ref = json.load(open(f"{work}/reference.json"))
ms = lambda s: f"{s * 1e3:8.2f} ms"
print(f"conditioning (10 s)   : ours {ms(ours['BM_Condition10s'])}")
print(f"WAV writing           : ours {ms(ours['BM_WavWrite10s'])}  reference {ms(ref['wav_write'])}"
      f"  ratio {ref['wav_write'] / ours['BM_WavWrite10s']:5.1f}x")
print(f"request (Ogg upload)  : ours {ms(ours['BM_Request10s'])}  reference {ms(ref['request'])}"
      f"  ratio {ref['request'] / ours['BM_Request10s']:5.1f}x")
print(f"ffmpeg child          : ours {ms(ours['BM_FfmpegEncode10s'])}")
print(f"whole attempt         : ours {ms(ours['BM_WholeAttempt10s'])}")
local = ours['BM_Condition10s'] + ours['BM_WavWrite10s'] + ours['BM_Request10s']
print(f"all but ffmpeg (sum)  : ours {ms(local)}  (target < 20 ms)")
print(f"all but ffmpeg (whole - ffmpeg): {ms(ours['BM_WholeAttempt10s'] - ours['BM_FfmpegEncode10s'])}")
PY
