#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) and runs each, one
# after another, for the given number of seconds (default 60), starting from
# its seed corpus in fuzz/corpus/<target>/. New inputs go to a working corpus
# in the build directory, crashes to fuzz-artifacts/ there; the seeds are
# left as they are.
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${ORLAVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
all_targets=$(sed -n 's/^orlavo_fuzz_target(\([a-z_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
targets=("$@")
((${#targets[@]})) || read -r -a targets <<<"$(echo $all_targets)"

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORLAVO_FUZZ=ON -DORLAVO_BUILD_TESTS=OFF -DORLAVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/fuzz-artifacts"
status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz-$target.log"
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    status=1
    echo "   FINDING: see $log and $build/fuzz-artifacts/"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^Done' "$log" | sed 's/^/   /'
done
exit $status
